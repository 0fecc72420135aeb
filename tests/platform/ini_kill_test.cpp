// SIGKILL at random moments while another process writes a settings file and a session
// file: after every kill each file is one complete version, never a mix, a prefix or
// empty; and the temporary files the kills leave do not pile up.

#include "ini_kill_content.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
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

} // namespace

class IniKillTest : public QObject {
    Q_OBJECT

private slots:
    void killedWriterLeavesACompleteVersion() {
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
        int insideACommit = 0; // kills that left a new temporary file
        QStringList left;
        auto* random = QRandomGenerator::global();
        for (int kill = 0; kill < kills; ++kill) {
            QProcess writer;
            writer.start(QStringLiteral(INI_KILL_WRITER), files);
            QVERIFY2(writer.waitForStarted(), qPrintable(writer.errorString()));
            QVERIFY2(writer.waitForReadyRead(30000), "the writer never wrote both files");
            // A round of both files takes a few milliseconds, most of them in the commits.
            std::this_thread::sleep_for(std::chrono::microseconds(random->bounded(30000)));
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
                    ++insideACommit;
                    break;
                }
            left = nowLeft;
        }
        // The kills did land in the middle of writes.
        QVERIFY(insideACommit > 0);

        QStringList leftovers =
            QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        qInfo("%d kills, %d inside a commit; left in the folder: %s", kills, insideACommit,
              qPrintable(leftovers.join(u' ')));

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
