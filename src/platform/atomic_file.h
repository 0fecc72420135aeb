#pragma once

#include <QByteArray>
#include <QString>

namespace rondelia::platform {

// Replaces the file at path with bytes so that a crash or power loss leaves either the
// old file or the new one: the bytes go to a new file in the same folder, which is
// flushed to disk and renamed over the old one; then the folder is flushed. A symbolic
// link is followed, so the file it names is replaced and the link stays. The old file's
// permissions (and, where allowed, owner) carry over. Returns false, with the old file
// untouched and nothing left behind, when any step before the rename fails. After a
// replacement, the temporary files of writes that died half-way (killed, crashed) are
// removed.
bool replaceFileAtomically(const QString& path, const QByteArray& bytes);

} // namespace rondelia::platform
