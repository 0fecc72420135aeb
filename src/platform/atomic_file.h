#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

namespace rondelia::platform {

// Replaces the file at path with bytes so that a crash or power loss leaves either the
// old file or the new one: the bytes go to a new file in the same folder, which is
// flushed to disk and renamed over the old one; then the folder is flushed. A symbolic
// link is followed, so the file it names is replaced and the link stays. The old file's
// permissions (and, where allowed, owner) carry over, and the new file has them before
// it holds a byte. Returns false, with the old file untouched and nothing left behind,
// when any step before the rename fails. After a replacement, the temporary files of
// writes that died half-way (killed, crashed) are removed.
bool replaceFileAtomically(const QString& path, const QByteArray& bytes); // [any]

// How the new file is made. Where the file system allows, it has no name until it is
// written, flushed and locked (O_TMPFILE), so that a writer killed before then leaves
// nothing behind. Elsewhere it is made under a name of its own. Tests choose NamedOnly to
// cover the file systems that refuse unnamed files.
enum class TemporaryFiles { UnnamedWhereAllowed, NamedOnly };
void setTemporaryFiles(TemporaryFiles how); // [any], for every later replacement

// The steps of a replacement, for the tests.
namespace detail {

struct TemporaryFile {
    int fd = -1;     // open for writing, locked (where the file system has locks)
    QByteArray name; // empty while the file has none
};

// A new empty file in target's folder, with like's permissions and, where allowed, owner
// when like is given; else with the permissions a new file gets. The file is locked before
// it has a name, or before it is used when it is made under one.
TemporaryFile createTemporary(const QString& target, const struct stat* like, TemporaryFiles how);

// Removes the temporary files that dead writes to target left: those that no process holds
// locked.
void removeStaleTemporaries(const QString& target);

} // namespace detail

} // namespace rondelia::platform
