#include "atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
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

// Opens a new file beside target; its name starts with a dot so that it stays out of
// sight should a crash leave it behind.
int createTemporary(const QString& target, QByteArray& temporaryName) {
    const QFileInfo info(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                             QStringLiteral(".tmp-") +
                             QString::number(QRandomGenerator::global()->generate64(), 36);
        temporaryName = QFile::encodeName(name);
        const int fd =
            ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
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
    if (!ok) {
        ::unlink(temporaryName.constData());
        return false;
    }
    syncFolder(target);
    return true;
}

} // namespace rondelia::platform
