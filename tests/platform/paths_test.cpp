/*
 * Checks where the platform layer looks for setup.ini, the data folder and test.wav, plus two
 * small file helpers. Each test slot gets a fresh QTemporaryDir from init, which cleanup removes
 * again. The *For functions take the executable's folder as an argument, so each slot can build a
 * tree of files inside the temporary folder. ScopedEnv points XDG_CONFIG_HOME or HOME into that
 * folder for one slot, so the configuration paths that are chosen land there.
 */
#include "paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace platform = rondelia::platform;

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // Records whether the variable was set, and its old value, before changing it. A null value
    // unsets the variable, so an unset variable and an empty one stay distinct.
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // Restores the saved value, or unsets the variable if it was unset before the constructor ran.
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// Creates an empty file. QVERIFY returns from touch only, so a failed open is recorded but the
// calling slot goes on.
void touch(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

class PathsTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }
    void cleanup() { m_dir.reset(); }

    void executableDir();
    void setupIniBesideWritableExecutable();
    void setupIniInConfigFolderOtherwise();
    void setupIniInHomeConfigByDefault();
    void setupIniWhenFolderIsReadOnly();
    void testWav();
    void layouts_data();
    void layouts();
    void installedCopyRunByRoot();
    void fileNameOf_data();
    void fileNameOf();
    void isExistingFile();

private:
    // Joins a relative name onto the current slot's temporary folder; valid only between init and
    // cleanup.
    QString path(const QString& name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void PathsTest::executableDir() {
    const QString folder = platform::executableDir();
    // executableDir keeps a trailing slash, so names are appended without a separator.
    QVERIFY(folder.endsWith('/'));
    QCOMPARE(folder, QCoreApplication::applicationDirPath() + '/');
    QVERIFY(QFile::exists(folder + "paths_test"));
    // The build folder is writable, so setup.ini belongs beside the program.
    QCOMPARE(platform::setupIniPath(), folder + "setup.ini");
}

void PathsTest::setupIniBesideWritableExecutable() {
    // A writable folder gives setup.ini inside it, whether or not the argument ends in a slash.
    QCOMPARE(platform::setupIniPathFor(m_dir->path()), m_dir->path() + "/setup.ini");
    QCOMPARE(platform::setupIniPathFor(m_dir->path() + '/'), m_dir->path() + "/setup.ini");
}

void PathsTest::setupIniInConfigFolderOtherwise() {
    const ScopedEnv config("XDG_CONFIG_HOME", QFile::encodeName(path("config")));
    const QString expected = path("config/rondelia/setup.ini");
    QCOMPARE(platform::setupIniPathFor(path("no such folder")), expected);
    QVERIFY(QDir(path("config/rondelia")).exists());
    QVERIFY(!QFile::exists(expected)); // the folder is made, the file only by a write
}

void PathsTest::setupIniInHomeConfigByDefault() {
    // A null value unsets XDG_CONFIG_HOME, leaving HOME/.config as the fallback.
    const ScopedEnv config("XDG_CONFIG_HOME", QByteArray());
    const ScopedEnv home("HOME", QFile::encodeName(path("home")));
    QVERIFY(QDir().mkpath(path("home")));
    QCOMPARE(platform::setupIniPathFor(path("no such folder")),
             path("home/.config/rondelia/setup.ini"));
    QVERIFY(QDir(path("home/.config/rondelia")).exists());
}

void PathsTest::setupIniWhenFolderIsReadOnly() {
    if (geteuid() == 0) QSKIP("root writes into read-only folders");
    const ScopedEnv config("XDG_CONFIG_HOME", QFile::encodeName(path("config")));
    QVERIFY(QDir().mkpath(path("installed")));
    QVERIFY(QFile::setPermissions(path("installed"), QFile::ReadOwner | QFile::ExeOwner));
    const QString chosen = platform::setupIniPathFor(path("installed"));
    // Write access is restored before the comparison, since a failing QCOMPARE returns at once and
    // QTemporaryDir could not then empty a read-only folder.
    QVERIFY(QFile::setPermissions(path("installed"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QCOMPARE(chosen, path("config/rondelia/setup.ini"));
}

void PathsTest::testWav() {
    // The built-in data folder is absolute and ends in /rondelia/, so test.wav is appended
    // straight to it.
    const QString installed = platform::installedDataDirFor(m_dir->path());
    QVERIFY(installed.startsWith('/'));
    QVERIFY(installed.endsWith("/rondelia/"));

    QCOMPARE(platform::testWavPathFor(m_dir->path()), installed + "test.wav");
    // A folder named test.wav beside the executable does not count; only a file there wins over
    // the data folder's copy, as the last comparison shows.
    QVERIFY(QDir(m_dir->path()).mkdir("test.wav"));
    QCOMPARE(platform::testWavPathFor(m_dir->path()), installed + "test.wav");
    QVERIFY(QDir(m_dir->path()).rmdir("test.wav"));
    touch(path("test.wav"));
    QCOMPARE(platform::testWavPathFor(m_dir->path()), path("test.wav"));
}

// Where setup.ini, the data folder and test.wav are found for a few trees of files. Paths
// are relative to the test's folder; "config/" is $XDG_CONFIG_HOME and "built-in/" the
// data folder chosen at build time.
void PathsTest::layouts_data() {
    QTest::addColumn<QStringList>("files"); // made empty; a trailing '/' makes a folder
    QTest::addColumn<QString>("executableFolder");
    QTest::addColumn<QString>("setupIni");
    QTest::addColumn<QString>("dataDir");
    QTest::addColumn<QString>("testWav");

    // A share/rondelia folder beside the executable's folder makes an installed copy, whose data
    // comes from there and whose setup.ini goes to the configuration folder. Any other tree uses
    // the built-in data folder and keeps setup.ini beside the executable when that folder is
    // writable.
    QTest::addRow("build tree") << QStringList{"build/src/main/rondelia", "build/src/main/test.wav"}
                                << "build/src/main"
                                << "build/src/main/setup.ini"
                                << "built-in/"
                                << "build/src/main/test.wav";
    QTest::addRow("installed under a prefix")
        << QStringList{"usr/bin/rondelia", "usr/share/rondelia/test.wav"} << "usr/bin"
        << "config/rondelia/setup.ini"
        << "usr/share/rondelia/"
        << "usr/share/rondelia/test.wav";
    QTest::addRow("installed, folder given with a slash")
        << QStringList{"opt/bin/rondelia", "opt/share/rondelia/"} << "opt/bin/"
        << "config/rondelia/setup.ini"
        << "opt/share/rondelia/"
        << "opt/share/rondelia/test.wav";
    QTest::addRow("installed with test.wav beside the executable")
        << QStringList{"usr/bin/rondelia", "usr/bin/test.wav", "usr/share/rondelia/test.wav"}
        << "usr/bin"
        << "config/rondelia/setup.ini"
        << "usr/share/rondelia/"
        << "usr/bin/test.wav";
    // A file of that name is no data folder, so this copy counts as not installed.
    QTest::addRow("share/rondelia is a file")
        << QStringList{"usr/bin/rondelia", "usr/share/rondelia"} << "usr/bin"
        << "usr/bin/setup.ini"
        << "built-in/"
        << "built-in/test.wav";
    QTest::addRow("data of another program beside")
        << QStringList{"usr/bin/rondelia", "usr/share/other/"} << "usr/bin"
        << "usr/bin/setup.ini"
        << "built-in/"
        << "built-in/test.wav";
    QTest::addRow("lone executable") << QStringList{"copy/rondelia"} << "copy"
                                     << "copy/setup.ini"
                                     << "built-in/"
                                     << "built-in/test.wav";
    // No files are made, so gone/bin does not exist, is not writable and has no data folder beside
    // it.
    QTest::addRow("folder that is gone") << QStringList{} << "gone/bin"
                                         << "config/rondelia/setup.ini"
                                         << "built-in/"
                                         << "built-in/test.wav";
}

void PathsTest::layouts() {
    QFETCH(QStringList, files);
    QFETCH(QString, executableFolder);
    QFETCH(QString, setupIni);
    QFETCH(QString, dataDir);
    QFETCH(QString, testWav);

    const ScopedEnv config("XDG_CONFIG_HOME", QFile::encodeName(path("config")));
    for (const QString& file : files) {
        const QFileInfo info(path(file));
        // Each file's parent folders are made first; a name ending in '/' is made as a folder and
        // not touched.
        QVERIFY(QDir().mkpath(file.endsWith('/') ? info.filePath() : info.absolutePath()));
        if (!file.endsWith('/')) touch(info.filePath());
    }
    // The test folder holds no gone subfolder, so this call yields the built-in data folder,
    // against which the built-in/ rows are resolved.
    const QString builtIn = platform::installedDataDirFor(path("gone"));
    QVERIFY2(builtIn.endsWith("/rondelia/"), qPrintable(builtIn));
    const auto resolve = [&](const QString& name) {
        // mid(9) drops the 9 characters of "built-in/", so built-in/test.wav becomes the built-in
        // folder plus test.wav; every other name is taken under the test folder.
        return name.startsWith("built-in/") ? builtIn + name.mid(9) : path(name);
    };

    const QString folder = path(executableFolder);
    QCOMPARE(platform::setupIniPathFor(folder), resolve(setupIni));
    QCOMPARE(platform::installedDataDirFor(folder), resolve(dataDir));
    QCOMPARE(platform::testWavPathFor(folder), resolve(testWav));
    // A copy counts as installed exactly when its data folder is not the built-in one.
    QCOMPARE(platform::isInstalledCopy(folder), !dataDir.startsWith("built-in/"));
}

// The bin folder of an installed copy is writable for root; its setup.ini must still go
// to the user's configuration folder, never into the package's files.
void PathsTest::installedCopyRunByRoot() {
    const ScopedEnv config("XDG_CONFIG_HOME", QFile::encodeName(path("config")));
    QVERIFY(QDir().mkpath(path("usr/bin")));
    QVERIFY(QDir().mkpath(path("usr/share/rondelia")));
    // The folder is writable for this user, as usr/bin is for root, so only the share/rondelia
    // folder beside it keeps setup.ini out.
    QVERIFY(QFileInfo(path("usr/bin")).isWritable());
    QCOMPARE(platform::setupIniPathFor(path("usr/bin")), path("config/rondelia/setup.ini"));
    QVERIFY(QDir(path("config/rondelia")).exists());
}

void PathsTest::fileNameOf_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    // fileNameOf returns what follows the last '/', and is empty for a path that ends in '/' or is
    // empty. A backslash is an ordinary character, so a Windows-style path stays whole.
    QTest::addRow("full path") << "/home/op/jingles/news.wav"
                               << "news.wav";
    QTest::addRow("bare name") << "news.wav"
                               << "news.wav";
    QTest::addRow("folder") << "/home/op/"
                            << "";
    QTest::addRow("root") << "/"
                          << "";
    QTest::addRow("empty") << ""
                           << "";
    QTest::addRow("backslash is a character") << "C:\\news.wav"
                                              << "C:\\news.wav";
    QTest::addRow("Cyrillic") << QString::fromUtf8("/звук/Гимн.mp3")
                              << QString::fromUtf8("Гимн.mp3");
}

void PathsTest::fileNameOf() {
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(platform::fileNameOf(path), name);
}

void PathsTest::isExistingFile() {
    touch(path("sound.wav"));
    QVERIFY(QDir(m_dir->path()).mkdir("folder"));
    QVERIFY(QFile::link(path("sound.wav"), path("link.wav")));
    QVERIFY(QFile::link(path("folder"), path("folder-link")));
    QVERIFY(QFile::link(path("gone.wav"), path("dangling.wav")));

    QVERIFY(platform::isExistingFile(path("sound.wav")));
    // Links are followed: a link to a regular file counts, while links to folders and to missing
    // targets do not.
    QVERIFY(platform::isExistingFile(path("link.wav")));
    QVERIFY(!platform::isExistingFile(path("folder")));
    QVERIFY(!platform::isExistingFile(path("folder-link")));
    QVERIFY(!platform::isExistingFile(path("dangling.wav")));
    QVERIFY(!platform::isExistingFile(path("missing.wav")));
    QVERIFY(!platform::isExistingFile(QString()));
}

QTEST_GUILESS_MAIN(PathsTest)
#include "paths_test.moc"
