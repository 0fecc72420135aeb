// SIGKILL at random moments while another process writes a settings file and a session
// file: after every kill each file is one complete version, never a mix, a prefix or
// empty; and the temporary files the kills leave do not pile up. Both with unnamed
// temporary files and with named ones (file systems without unnamed files).

#include "atomic_file.h"
#include "ini_kill_content.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

QStringList temporaries(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".*.tmp-*")}, QDir::Files | QDir::Hidden);
}

// Waits until SIGSTOP has stopped the process.
bool waitUntilStopped(qint64 pid) {
    for (int wait = 0; wait < 100000; ++wait) {
        const QByteArray stat = fileBytes(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype end = stat.lastIndexOf(')'); // the program's name may hold anything
        if (end >= 0 && end + 2 < stat.size() && stat.at(end + 2) == 'T') return true;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

// Whether the stopped process has a temporary file of folder open: an unnamed one shows
// as "<folder>/#<inode> (deleted)", a named one under its name.
bool holdsTemporary(qint64 pid, const QString& folder) {
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    const QByteArray unnamed = QFile::encodeName(folder) + "/#";
    const QByteArray named = QFile::encodeName(folder) + "/.";
    for (const QString& fd :
         QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t size =
            ::readlink(QFile::encodeName(fds + u'/' + fd).constData(), target, sizeof(target));
        if (size <= 0) continue;
        const QByteArray link(target, size);
        if ((link.startsWith(unnamed) && link.endsWith(" (deleted)")) ||
            (link.startsWith(named) && link.contains(".tmp-")))
            return true;
    }
    return false;
}

} // namespace

class IniKillTest : public QObject {
    Q_OBJECT

private slots:
    void killedWriterLeavesACompleteVersion_data() {
        QTest::addColumn<QString>("kind");
        QTest::addRow("unnamed temporary files") << "unnamed";
        QTest::addRow("named temporary files") << "named";
    }

    void killedWriterLeavesACompleteVersion() {
        QFETCH(QString, kind);
        using rondelia::platform::TemporaryFiles;
        rondelia::platform::setTemporaryFiles(
            kind == "named" ? TemporaryFiles::NamedOnly : TemporaryFiles::UnnamedWhereAllowed);
        QTemporaryDir reference;
        QVERIFY(reference.isValid());
        const QString made = reference.filePath(QStringLiteral("setup.ini"));
        rondelia::testing::writeKillVersion(made, 0);
        const QByteArray first = fileBytes(made);
        rondelia::testing::writeKillVersion(made, 1);
        const QByteArray second = fileBytes(made);
        rondelia::testing::writeKillVersion(made, 0);
        QCOMPARE(fileBytes(made), first); // a version's bytes do not depend on what was there
        QVERIFY(first != second);
        QVERIFY(first.size() > 25000 && second.size() > 25000);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QStringList files = {dir.filePath(QStringLiteral("setup.ini")),
                                   dir.filePath(QStringLiteral("evening.ini"))};
        constexpr int kills = 200;
        int insideACommit = 0; // kills that found the writer holding a temporary file
        int leftBehind = 0;    // kills that left a new temporary file
        QStringList left;
        auto* random = QRandomGenerator::global();
        for (int kill = 0; kill < kills; ++kill) {
            QProcess writer;
            writer.start(QStringLiteral(INI_KILL_WRITER), files + QStringList{kind});
            QVERIFY2(writer.waitForStarted(), qPrintable(writer.errorString()));
            QVERIFY2(writer.waitForReadyRead(30000), "the writer never wrote both files");
            // A round of both files takes a few milliseconds, most of them in the commits.
            std::this_thread::sleep_for(std::chrono::microseconds(random->bounded(30000)));
            // Stopped first, so that what it holds open is what it holds when killed.
            QCOMPARE(::kill(pid_t(writer.processId()), SIGSTOP), 0);
            QVERIFY(waitUntilStopped(writer.processId()));
            if (holdsTemporary(writer.processId(), dir.path())) ++insideACommit;
            writer.kill();
            QVERIFY(writer.waitForFinished(30000));
            QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

            for (const QString& file : files) {
                const QByteArray bytes = fileBytes(file);
                QVERIFY2(bytes == first || bytes == second,
                         qPrintable(QStringLiteral("kill %1 left %2 with %3 bytes of neither "
                                                   "version")
                                        .arg(kill)
                                        .arg(file)
                                        .arg(bytes.size())));
            }
            const QStringList nowLeft = temporaries(dir.path());
            for (const QString& name : nowLeft)
                if (!left.contains(name)) {
                    ++leftBehind;
                    break;
                }
            left = nowLeft;
        }
        // The kills did land in the middle of writes. An unnamed file has a name only for
        // the moment between its link and its rename, so such kills rarely leave one.
        QVERIFY(insideACommit > 0);
        if (kind == "named") QVERIFY(leftBehind > 0);

        QStringList leftovers =
            QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        qInfo("%d kills, %d inside a commit, %d leaving a temporary file; left in the folder: %s",
              kills, insideACommit, leftBehind, qPrintable(leftovers.join(u' ')));

        // Whatever the last kill left goes with the next write of the same file, but for a
        // temporary file that a live write holds, and names that are not of that making.
        const QStringList kept = {QStringLiteral(".setup.ini.tmp-inprogress"),
                                  QStringLiteral(".setup.ini.tmp-NotOurs"),
                                  QStringLiteral(".setup.ini.tmp-"),
                                  QStringLiteral("setup.ini.tmp-abc"),
                                  QStringLiteral(".other.ini.tmp-abc"),
                                  QStringLiteral("evening.ini"),
                                  QStringLiteral("setup.ini")};
        for (const QString& name : kept) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::Append));
        }
        QFile stale(dir.filePath(QStringLiteral(".setup.ini.tmp-1abc2xyz")));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        const int live = ::open(QFile::encodeName(dir.filePath(kept[0])).constData(), O_RDONLY);
        QVERIFY(live >= 0);
        QCOMPARE(::flock(live, LOCK_EX), 0);
        for (const QString& file : files)
            for (const int version : {0, 1}) // one of them changes the file, and commits
                rondelia::testing::writeKillVersion(file, version);
        ::close(live);
        leftovers = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        leftovers.sort();
        QStringList expected = kept;
        expected.sort();
        QCOMPARE(leftovers, expected);
    }
};

QTEST_GUILESS_MAIN(IniKillTest)
#include "ini_kill_test.moc"
