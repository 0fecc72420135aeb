/*
 * Tests atomic file replacement from atomic_file.h: replaceFileAtomically and the detail helpers
 * createTemporary and removeStaleTemporaries, each test in a fresh temporary folder. Most cases
 * run once per TemporaryFiles kind. The kind goes either straight to createTemporary or
 * process-wide through setTemporaryFiles, which cleanup puts back to UnnamedWhereAllowed. Umask
 * changes the process umask for one test, and BusyCleanUp runs another writer's stale-temporary
 * clean-up on two threads while the test thread creates temporaries or saves. Each test ends by
 * checking that the folder holds nothing beyond what it held before.
 */
#include "atomic_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using rondelia::platform::replaceFileAtomically;
using rondelia::platform::setTemporaryFiles;
using rondelia::platform::TemporaryFiles;
namespace detail = rondelia::platform::detail;

// Registers TemporaryFiles with Qt's meta-type system, which addColumn<TemporaryFiles> and QFETCH
// need to carry it as a data column.
Q_DECLARE_METATYPE(TemporaryFiles)

namespace {

// An unopenable or missing file reads as an empty array, so it fails any comparison with non-empty
// expected content.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The chmod after writing gives the file exactly mode; the mode QFile creates it with would have
// been cut by the current umask.
void putFile(const QString& path, const QByteArray& bytes, mode_t mode) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Hidden is included so dot-named temporaries are counted too; NoDotAndDotDot drops the "." and
// ".." entries.
QStringList folderEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Keeps only the permission, setuid, setgid and sticky bits and drops the file-type bits; a failed
// stat gives 0, which is not one of the modes the tests expect.
mode_t permissionsOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

// Whether some other open of the file could take the lock now.
bool lockableElsewhere(const QByteArray& path) {
    // A fresh open gives a separate open file description, and flock locks belong to that
    // description, so this conflicts with a lock held through the temporary's own descriptor even
    // within this process; a failed open counts as not lockable.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // LOCK_NB makes a held lock fail at once instead of blocking; a lock taken here is released by
    // the close.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

// Sets the umask for the life of the object: it is the process's, and the test's.
class Umask {
public:
    // umask returns the previous mask, which is kept so the destructor can put it back when the
    // test returns.
    explicit Umask(mode_t mask) : m_saved(::umask(mask)) {}
    ~Umask() { ::umask(m_saved); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t m_saved;
};

// Runs removeStaleTemporaries for target over and over on threads of its own, as other
// writers of the same file would after their commits.
class BusyCleanUp {
public:
    // Two threads, each with its own copy of target; m_stop is declared before m_threads, so it is
    // already initialised when the threads first read it.
    explicit BusyCleanUp(const QString& target) {
        for (int i = 0; i < 2; ++i)
            m_threads.emplace_back([this, target] {
                while (!m_stop.load()) detail::removeStaleTemporaries(target);
            });
    }
    // Setting the flag first lets each thread finish its current clean-up pass and leave the loop,
    // so the joins return.
    ~BusyCleanUp() {
        m_stop.store(true);
        for (std::thread& thread : m_threads) thread.join();
    }
    BusyCleanUp(const BusyCleanUp&) = delete;
    BusyCleanUp& operator=(const BusyCleanUp&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// Adds one row per kind to the single "how" column, named after what is being tested.
void addKinds(const char* what) {
    QTest::addRow("%s, unnamed temporary", what) << TemporaryFiles::UnnamedWhereAllowed;
    QTest::addRow("%s, named temporary", what) << TemporaryFiles::NamedOnly;
}

} // namespace

class AtomicFileTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and every data row, so each row starts with its own empty
    // folder.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }
    // Deleting the folder removes any leftover files, and resetting the kind keeps a row that
    // chose NamedOnly from affecting the next test.
    void cleanup() {
        m_dir.reset();
        setTemporaryFiles(TemporaryFiles::UnnamedWhereAllowed);
    }

    void temporaryHasItsPermissionsBeforeAByte_data();
    void temporaryHasItsPermissionsBeforeAByte();
    void replacementKeepsPermissions_data();
    void replacementKeepsPermissions();
    void cleanUpNeverTakesATemporaryBeingMade();
    void cleanUpNeverFailsASave_data();
    void cleanUpNeverFailsASave();

private:
    // Every test uses test.ini in the current folder as the target file.
    QString path(const QString& name = QStringLiteral("test.ini")) const {
        return m_dir->filePath(name);
    }
    std::unique_ptr<QTemporaryDir> m_dir;
};

// The new file of a private file is private from the start: it is made with at most the
// old file's permissions, and has them exactly, before anything is written to it. It is
// locked before any other process can find it.
void AtomicFileTest::temporaryHasItsPermissionsBeforeAByte_data() {
    QTest::addColumn<TemporaryFiles>("how");
    // -1 makes the test skip creating the old file and pass a null stat to createTemporary.
    QTest::addColumn<int>("oldMode"); // -1: no old file
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("expected");
    // Without an old file the mode comes from the umask: 0666 & ~027 = 0640. With an old file its
    // mode is kept exactly, so 0666 stays 0666 even under umask 077.
    const struct {
        const char* name;
        int oldMode, umask, expected;
    } cases[] = {
        {"private file", 0600, 022, 0600},
        {"group-readable file", 0640, 022, 0640},
        {"read-only file", 0400, 022, 0400},
        {"file open to all under a strict umask", 0666, 077, 0666},
        {"no old file", -1, 027, 0640},
    };
    for (const auto& c : cases) {
        QTest::addRow("%s, unnamed temporary", c.name)
            << TemporaryFiles::UnnamedWhereAllowed << c.oldMode << c.umask << c.expected;
        QTest::addRow("%s, named temporary", c.name)
            << TemporaryFiles::NamedOnly << c.oldMode << c.umask << c.expected;
    }
}

void AtomicFileTest::temporaryHasItsPermissionsBeforeAByte() {
    QFETCH(TemporaryFiles, how);
    QFETCH(int, oldMode);
    QFETCH(int, umask);
    QFETCH(int, expected);
    // The umask stays in force for the whole test body, including createTemporary, and is restored
    // on return.
    const Umask mask(static_cast<mode_t>(umask));
    struct stat old {};
    if (oldMode >= 0) {
        putFile(path(), "old", static_cast<mode_t>(oldMode));
        QCOMPARE(::stat(QFile::encodeName(path()).constData(), &old), 0);
    }
    // Snapshot of the folder, including test.ini when present, so the test can show the temporary
    // adds nothing lasting.
    const QStringList before = folderEntries(m_dir->path());

    // The old file's stat, when there is one, is what createTemporary copies the permissions from.
    const detail::TemporaryFile file =
        detail::createTemporary(path(), oldMode >= 0 ? &old : nullptr, how);
    QVERIFY(file.fd >= 0);
    struct stat made {};
    QCOMPARE(::fstat(file.fd, &made), 0);
    // Checked right after creation, while the size is still 0, so the mode holds before any byte
    // is written.
    QCOMPARE(int(made.st_mode & 07777), expected);
    QCOMPARE(made.st_size, off_t(0));
    if (how == TemporaryFiles::NamedOnly) {
        QVERIFY(!file.name.isEmpty());
        // The named temporary must already be locked; unlinking it afterwards returns the folder
        // to its snapshot.
        QVERIFY(!lockableElsewhere(file.name));
        QCOMPARE(::unlink(file.name.constData()), 0);
    } else {
        QVERIFY(file.name.isEmpty());
        // An unnamed temporary has no link and no folder entry at all while it is open.
        QCOMPARE(made.st_nlink, nlink_t(0));
        QCOMPARE(folderEntries(m_dir->path()), before);
    }
    ::close(file.fd);
    QCOMPARE(folderEntries(m_dir->path()), before);
}

void AtomicFileTest::replacementKeepsPermissions_data() {
    QTest::addColumn<TemporaryFiles>("how");
    addKinds("replaced");
}

void AtomicFileTest::replacementKeepsPermissions() {
    QFETCH(TemporaryFiles, how);
    // replaceFileAtomically takes the kind from this process-wide setting.
    setTemporaryFiles(how);
    // Umask 077 would strip every group and other bit from a fresh file, so 0640, 0604 and 0666
    // can only survive if they come from the replaced file.
    const Umask mask(077);
    for (const mode_t mode : {0600, 0640, 0604, 0400, 0666}) {
        putFile(path(), "old", mode);
        QVERIFY(replaceFileAtomically(path(), "new"));
        QCOMPARE(fileBytes(path()), QByteArray("new"));
        QCOMPARE(permissionsOf(path()), mode);
    }
    // Five replacements in the same folder leave no temporaries behind.
    QCOMPARE(folderEntries(m_dir->path()), QStringList{"test.ini"});
}

// Another writer's clean-up runs at any moment, also between the making of a named
// temporary file and its locking: the file it hands back is still there, under its name.
void AtomicFileTest::cleanUpNeverTakesATemporaryBeingMade() {
    putFile(path(), "old", 0644);
    // Clean-up runs throughout the 5000 attempts, so it often falls between a named temporary's
    // creation and its locking.
    const BusyCleanUp cleanUp(path());
    for (int i = 0; i < 5000; ++i) {
        const detail::TemporaryFile file =
            detail::createTemporary(path(), nullptr, TemporaryFiles::NamedOnly);
        QVERIFY(file.fd >= 0);
        struct stat opened {};
        struct stat named {};
        QCOMPARE(::fstat(file.fd, &opened), 0);
        // The name must still exist and, by the inode check below, still point at the very file
        // the descriptor has open.
        QVERIFY2(::lstat(file.name.constData(), &named) == 0,
                 qPrintable(QStringLiteral("attempt %1: the temporary file was removed").arg(i)));
        QCOMPARE(named.st_ino, opened.st_ino);
        // Each attempt removes its own temporary, so clean-up only ever sees fresh ones.
        QCOMPARE(::unlink(file.name.constData()), 0);
        ::close(file.fd);
    }
}

void AtomicFileTest::cleanUpNeverFailsASave_data() {
    QTest::addColumn<TemporaryFiles>("how");
    addKinds("saves");
}

void AtomicFileTest::cleanUpNeverFailsASave() {
    QFETCH(TemporaryFiles, how);
    setTemporaryFiles(how);
    putFile(path(), "old", 0644);
    {
        const BusyCleanUp cleanUp(path());
        for (int i = 0; i < 300; ++i)
            QVERIFY2(replaceFileAtomically(path(), QByteArray::number(i)),
                     qPrintable(QStringLiteral("save %1 failed").arg(i)));
    }
    // The last of the 300 saves wrote QByteArray::number(299).
    QCOMPARE(fileBytes(path()), QByteArray("299"));
    QCOMPARE(folderEntries(m_dir->path()), QStringList{"test.ini"});
}

QTEST_GUILESS_MAIN(AtomicFileTest)
#include "atomic_file_test.moc"
