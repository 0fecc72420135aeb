#include "atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rondelia::platform {

namespace {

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

// Opens a new file beside target; its name starts with a dot so that it stays out of
// sight should a crash leave it behind. The file stays locked while it is written, which
// tells it from one that a dead process left (see removeStaleTemporaries).
int createTemporary(const QString& target, QByteArray& temporaryName) {
    const QFileInfo info(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = info.absolutePath() + u'/' + temporaryPrefix(info) +
                             QString::number(QRandomGenerator::global()->generate64(), 36);
        temporaryName = QFile::encodeName(name);
        const int fd =
            ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // A file system without locks leaves the file unlocked; it is then never
            // taken for a stale one either, as nothing can lock it.
            (void)::flock(fd, LOCK_EX);
            return fd;
        }
        if (errno != EEXIST) return fd;
    }
    return -1;
}

bool isBase36(QStringView text) {
    return !text.isEmpty() && text.size() <= 13 &&
           std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z');
           });
}

// A process killed between making its temporary file and renaming it leaves the file
// behind, one per kill. Only the names createTemporary makes for this target are looked
// at, and of those only the ones no process holds locked: the write that made it is dead.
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
        struct stat file {};
        if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.constData());
        ::close(fd);
    }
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

} // namespace

bool replaceFileAtomically(const QString& path, const QByteArray& bytes) {
    const QString target = fileToReplace(path);
    const QByteArray targetName = QFile::encodeName(target);

    QByteArray temporaryName;
    const int fd = createTemporary(target, temporaryName);
    if (fd < 0) return false;

    // Keeps the temporary file locked after fd is closed, until it has its final name.
    const int lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    bool ok = writeAll(fd, bytes);
    struct stat old {};
    if (ok && ::stat(targetName.constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // only root may give a file away, and only a root-run program needs to
        }
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporaryName.constData(), targetName.constData()) == 0;
    if (!ok) ::unlink(temporaryName.constData());
    if (lock >= 0) ::close(lock);
    if (!ok) return false;
    syncFolder(target);
    removeStaleTemporaries(target);
    return true;
}

} // namespace rondelia::platform
