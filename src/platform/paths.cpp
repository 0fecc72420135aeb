/*
 * Works out where the program's files live: the running executable's folder, the data folder,
 * setup.ini and test.wav. Each ...For function takes the executable folder as an argument, and its
 * argumentless twin passes executableDir(). The data folder is share/rondelia beside the
 * executable's parent when that exists, which also marks the copy as installed; otherwise it is
 * the built-in RONDELIA_DATADIR. Returned folders end in '/'.
 */
#include "paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

#ifndef RONDELIA_DATADIR
// This default applies when the build defines no data folder.
#define RONDELIA_DATADIR "/usr/share/rondelia"
#endif

namespace rondelia::platform {

namespace {

// This lets a file name be appended whether or not the folder already ends in a slash.
QString withSlash(QString folder) {
    if (!folder.endsWith(u'/')) folder += u'/';
    return folder;
}

bool isWritableFolder(const QString& folder) {
    // access() also answers for a read-only file system, where root cannot write either.
    return QFileInfo(folder).isDir() && ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

// share/rondelia/ beside the executable's parent folder, or empty when there is none.
QString relocatedDataDir(const QString& executableFolder) {
    if (executableFolder.isEmpty()) return {};
    // For example, "/opt/rondelia/bin" gives "/opt/rondelia/share/rondelia", since cleanPath
    // resolves the "..".
    const QString folder =
        QDir::cleanPath(withSlash(executableFolder) + QStringLiteral("../share/rondelia"));
    return QFileInfo(folder).isDir() ? withSlash(folder) : QString();
}

} // namespace

QString executableDir() {
    // /proc/self/exe links to the running binary itself. When it cannot be read, the target is
    // empty and Qt's own answer is used.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!executable.isEmpty()) return withSlash(QFileInfo(executable).absolutePath());
    return withSlash(QCoreApplication::applicationDirPath());
}

QString setupIniPath() {
    return setupIniPathFor(executableDir());
}

QString setupIniPathFor(const QString& executableFolder) {
    // An installed copy keeps setup.ini in the user's config folder even when its bin folder is
    // writable.
    if (!isInstalledCopy(executableFolder) && isWritableFolder(executableFolder))
        return withSlash(executableFolder) + QStringLiteral("setup.ini");
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           QStringLiteral("/rondelia");
    QDir().mkpath(folder); // a failure shows when the file is written
    return folder + QStringLiteral("/setup.ini");
}

QString installedDataDir() {
    return installedDataDirFor(executableDir());
}

QString installedDataDirFor(const QString& executableFolder) {
    const QString relocated = relocatedDataDir(executableFolder);
    return relocated.isEmpty() ? withSlash(QStringLiteral(RONDELIA_DATADIR)) : relocated;
}

bool isInstalledCopy(const QString& executableFolder) {
    return !relocatedDataDir(executableFolder).isEmpty();
}

QString testWavPath() {
    return testWavPathFor(executableDir());
}

QString testWavPathFor(const QString& executableFolder) {
    // A test.wav beside the executable takes precedence over the one in the data folder.
    const QString beside = withSlash(executableFolder) + QStringLiteral("test.wav");
    return isExistingFile(beside)
               ? beside
               : installedDataDirFor(executableFolder) + QStringLiteral("test.wav");
}

QString fileNameOf(const QString& path) {
    // Without a slash, lastIndexOf gives -1 and the whole path is returned; a trailing slash gives
    // an empty name.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

bool isExistingFile(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

} // namespace rondelia::platform
