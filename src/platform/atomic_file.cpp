#include "atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace rondelia::platform {

namespace {

std::atomic<TemporaryFiles> temporaryFiles{TemporaryFiles::UnnamedWhereAllowed};

QString fileToReplace(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink()) {
        QString target = info.canonicalFilePath();
        if (!target.isEmpty()) return target;
    }
    return info.absoluteFilePath();
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

QString temporaryPrefix(const QFileInfo& target) {
    return QStringLiteral(".") + target.fileName() + QStringLiteral(".tmp-");
}

// A name starting with a dot stays out of sight should a crash leave the file behind.
QByteArray newTemporaryName(const QFileInfo& target) {
    return QFile::encodeName(target.absolutePath() + u'/' + temporaryPrefix(target) +
                             QString::number(QRandomGenerator::global()->generate64(), 36));
}

bool isBase36(QStringView text) {
    return !text.isEmpty() && text.size() <= 13 &&
           std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z');
           });
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Done before the first byte is written, so that the contents of a private file are never
// open to others; the owner goes first, as a change of owner clears the set-id bits.
bool takePermissions(int fd, const struct stat* like) {
    if (!like) return true;
    if (::fchown(fd, like->st_uid, like->st_gid) != 0) {
        // only root may give a file away, and only a root-run program needs to
    }
    return ::fchmod(fd, like->st_mode & 07777) == 0;
}

// At most the permissions of like: the umask can only take some away, and takePermissions
// then sets them exactly.
mode_t creationMode(const struct stat* like) {
    return like ? like->st_mode & 0777 : 0666;
}

// A file system without locks leaves the file unlocked; it is then never taken for a
// stale one either, as nothing can lock it.
void lockExclusively(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// O_TMPFILE: the file has no name, so nothing else can open it, until nameUnnamed gives it
// one, locked. refused tells a file system or kernel without unnamed files.
int createUnnamed(const QFileInfo& target, const struct stat* like, bool& refused) {
    const QByteArray folder = QFile::encodeName(target.absolutePath());
    const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, creationMode(like));
    // A kernel that does not know O_TMPFILE sees O_DIRECTORY in it and opens the folder.
    refused = fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
    if (fd < 0) return -1;
    if (!takePermissions(fd, like)) {
        ::close(fd);
        return -1;
    }
    lockExclusively(fd);
    return fd;
}

// Another writer's clean-up (removeStaleTemporaries) sees the file as soon as it has its
// name, and takes it for a dead write's until it is locked: it may remove it in between.
// So the file is checked to still be under its name once locked, and made anew under
// another name if it was taken. Once locked under its name, no clean-up removes it.
detail::TemporaryFile createNamed(const QFileInfo& target, const struct stat* like) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = newTemporaryName(target);
        const int fd =
            ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, creationMode(like));
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        lockExclusively(fd);
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) != 0) {
            ::close(fd);
            return {};
        }
        if (::lstat(name.constData(), &named) != 0 || !sameFile(opened, named)) {
            ::close(fd); // removed by a clean-up, which left no name behind
            continue;
        }
        if (!takePermissions(fd, like)) {
            ::unlink(name.constData());
            ::close(fd);
            return {};
        }
        return {fd, std::move(name)};
    }
    return {};
}

// Gives an unnamed file a temporary name beside target, through /proc: linking the
// descriptor itself (AT_EMPTY_PATH) needs a privilege a user does not have.
bool nameUnnamed(int fd, QByteArray& name, const QFileInfo& target) {
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = newTemporaryName(target);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) ==
            0)
            return true;
        if (errno != EEXIST) break;
    }
    name.clear();
    return false;
}

void syncFolder(const QString& target) {
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The new file is in place whatever this returns; some file systems cannot sync a
    // folder at all.
    (void)::fsync(fd);
    ::close(fd);
}

enum class Outcome { Replaced, Failed, NoNameForUnnamedFile };

Outcome replace(const QString& target, const QByteArray& bytes, TemporaryFiles how) {
    const QByteArray targetName = QFile::encodeName(target);
    struct stat old {};
    const bool hasOld = ::stat(targetName.constData(), &old) == 0 && S_ISREG(old.st_mode);

    detail::TemporaryFile file = detail::createTemporary(target, hasOld ? &old : nullptr, how);
    if (file.fd < 0) return Outcome::Failed;
    // Keeps the file locked once fd is closed, until it has its final name.
    const int lock = ::fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
    bool ok = lock >= 0 && writeAll(file.fd, bytes) && ::fsync(file.fd) == 0;
    ok = ::close(file.fd) == 0 && ok;
    const auto closeLock = [lock] {
        if (lock >= 0) ::close(lock);
    };
    if (ok && file.name.isEmpty() && !nameUnnamed(lock, file.name, QFileInfo(target))) {
        closeLock();
        return Outcome::NoNameForUnnamedFile;
    }
    ok = ok && ::rename(file.name.constData(), targetName.constData()) == 0;
    if (!ok && !file.name.isEmpty()) ::unlink(file.name.constData());
    closeLock();
    if (!ok) return Outcome::Failed;
    syncFolder(target);
    detail::removeStaleTemporaries(target);
    return Outcome::Replaced;
}

} // namespace

void setTemporaryFiles(TemporaryFiles how) {
    temporaryFiles.store(how);
}

bool replaceFileAtomically(const QString& path, const QByteArray& bytes) {
    const QString target = fileToReplace(path);
    const TemporaryFiles how = temporaryFiles.load();
    Outcome outcome = replace(target, bytes, how);
    // An unnamed file that cannot be given a name (there is no /proc in a bare chroot) is
    // let go, and the bytes go to a named one instead.
    if (outcome == Outcome::NoNameForUnnamedFile)
        outcome = replace(target, bytes, TemporaryFiles::NamedOnly);
    return outcome == Outcome::Replaced;
}

namespace detail {

TemporaryFile createTemporary(const QString& target, const struct stat* like, TemporaryFiles how) {
    const QFileInfo info(target);
    if (how == TemporaryFiles::UnnamedWhereAllowed) {
        bool refused = false;
        const int fd = createUnnamed(info, like, refused);
        if (!refused) return {fd, {}};
    }
    return createNamed(info, like);
}

// A process killed between making its temporary file and renaming it leaves the file
// behind, one per kill. Only the names this file's writes make for this target are looked
// at, and of those only the ones no process holds locked: the write that made it is dead.
// (A live write locks its file before it has a name, or checks that its name survived
// until it held the lock: see createNamed.)
void removeStaleTemporaries(const QString& target) {
    const QFileInfo info(target);
    const QString prefix = temporaryPrefix(info);
    const QDir folder = info.absoluteDir();
    for (const QString& name :
         folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted)) {
        if (!name.startsWith(prefix) || !isBase36(QStringView(name).mid(prefix.size()))) continue;
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat opened {};
        struct stat named {};
        // The name may have been renamed into place, or removed, since it was opened.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.constData(), &named) == 0 &&
            sameFile(opened, named))
            ::unlink(path.constData());
        ::close(fd);
    }
}

} // namespace detail

} // namespace rondelia::platform
