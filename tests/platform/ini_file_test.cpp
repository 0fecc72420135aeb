/*
 * Checks TIniFile against exact file bytes: hand-made files are read through ReadString,
 * ReadInteger and ReadBool, and each write is compared byte for byte with the file it should
 * leave. Each test slot gets a new temporary folder from init and cleanup, so every slot starts
 * from an empty folder. The helpers work as a set: putFile lays down raw bytes, fileBytes reads
 * them back, errorOf turns a thrown Error into its message, and folderEntries shows that no stray
 * file was left. Failing writes are forced with missing or locked folders, special files and a
 * lowered file size limit. After each such write the tests expect the old bytes and the object's
 * own reads to be unchanged.
 */
#include "error.h"
#include "ini_file.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using rondelia::platform::Error;
using rondelia::platform::TIniFile;

namespace {

// A missing or unreadable file gives empty bytes, the same as an empty file. Tests that must tell
// the two apart also check QFile::exists or folderEntries.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Truncate ensures nothing of an earlier file at the same path is left. A failed check here
// records the failure and returns from this helper only, so the calling test carries on.
void putFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Only Error is caught, and other exceptions pass through. An action that throws nothing gives an
// empty string, which the tests compare with the expected message, usually "Unable to write to "
// followed by the path.
QString errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.message();
    }
    return {};
}

// Every name in the folder, hidden ones included: a failed or finished write leaves no
// temporary file behind.
QStringList folderEntries(const QString& folder) {
    // QDir sorts by name by default, so a comparison with a literal list such as {"link.ini",
    // "real.ini"} does not depend on the order the file system uses.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The type bits of what is at path, the link itself for a symbolic link.
mode_t typeAt(const QString& path) {
    // lstat reports on a symbolic link itself and does not follow it. A path that cannot be
    // examined gives 0, so a path that disappeared compares unequal to any real type.
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return 0;
    return status.st_mode & S_IFMT;
}

// Loads path on another thread; a load still blocked after ten seconds (a FIFO's open
// waits for a writer) fails the test instead of hanging it, and is let go by opening the
// FIFO for writing once.
std::unique_ptr<TIniFile> loadWithWatchdog(const QString& path, bool& blocked) {
    // The lambda captures path by value, so the thread never touches the caller's string.
    // launch::async forces a separate thread, which lets the wait below time out.
    auto load = std::async(std::launch::async, [path] { return std::make_unique<TIniFile>(path); });
    blocked = load.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
    if (blocked) {
        // A write-only, non-blocking open of a FIFO succeeds only while a reader has it open,
        // which is the case when the loader is stuck in its open. Opening and then closing it
        // releases that reader, which then sees end of file.
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    // get waits for the load to finish and passes on any exception the constructor threw. A load
    // that is never released would still wait here. The watchdog only makes sure blocked is
    // reported first.
    return load.get();
}

// "section|key|value" entries of the tables below.
struct Entry {
    QString section, key, value;
};

// Each item is cut at '|' into section, key and value, and a missing part becomes an empty string.
// For example, "a|K|3" gives section "a", key "K" and value "3". A value cannot hold '|' itself,
// because the split would cut it.
std::vector<Entry> entriesOf(const QStringList& list) {
    std::vector<Entry> entries;
    for (const QString& item : list) {
        const QStringList parts = item.split(u'|');
        entries.push_back({parts.value(0), parts.value(1), parts.value(2)});
    }
    return entries;
}

// Makes the file system refuse to let any file grow past `bytes` while it lives, for root
// too: a disk that fills up.
class FileSizeLimit {
public:
    // Only the soft limit rlim_cur is lowered, so the hard limit is kept and the destructor can
    // raise the soft limit again. SIGXFSZ is ignored so that a write past the limit fails with an
    // error instead of ending the process. set() reports whether setrlimit accepted the new limit.
    explicit FileSizeLimit(qsizetype bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = m_saved;
        small.rlim_cur = static_cast<rlim_t>(bytes);
        m_set = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    // The limit is restored before the old signal handler. Otherwise a write between the two steps
    // could still meet the lowered limit while the signal's default action, which ends the
    // process, is back in force.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    // Copying is forbidden because two owners would each restore the saved limit and handler in
    // their destructors.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool set() const { return m_set; }

private:
    // Holds both soft and hard limits as they were before the constructor ran, so the destructor
    // puts both back.
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
    bool m_set = false;
};

} // namespace

// Each private slot is a Qt Test case. A slot ending in _data fills the table of rows for the slot
// of the same name without the suffix, and that slot runs once per row.
class IniFileTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before every test function, once for each data row. Every row therefore
    // gets its own empty folder, and a test.ini left by one row cannot be read by the next.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }
    // Resetting the pointer destroys the QTemporaryDir, which removes the folder and everything in
    // it.
    void cleanup() { m_dir.reset(); }

    void readString_data();
    void readString();
    void readInteger_data();
    void readInteger();
    void readBool_data();
    void readBool();
    void readingNeverCreatesOrChanges();

    void write_data();
    void write();
    void writesCommitInOrder();
    void batchedWritesCommitOnce();
    void failedBatchKeepsOldFile();
    void roundTrip_data();
    void roundTrip();
    void valueNeverAddsALineOrSection();
    void indexFollowsWrites_data();
    void indexFollowsWrites();
    void namesMatchAsComparedWithoutCase_data();
    void namesMatchAsComparedWithoutCase();
    void failedWritesAreTakenBack_data();
    void failedWritesAreTakenBack();

    void windows1251KeepsEveryByte();
    void textWithoutWindows1251FormMakesFileUtf8();
    void utf8FileWithCyrillicReads();

    void failedWriteRaisesAndKeepsOldFile_data();
    void failedWriteRaisesAndKeepsOldFile();
    void writeBeyondFileSizeLimitKeepsOldFile();
    void unwritableFolderAsUser();
    void namesThatCannotBeStored_data();
    void namesThatCannotBeStored();
    void writeFollowsSymlinkAndKeepsPermissions();

    void binaryGarbageAndHugeLines();
    void onlySmallRegularFilesAreRead_data();
    void onlySmallRegularFilesAreRead();
    void fileAtTheSizeLimit();

private:
    // Every path used by the tests lies inside the slot's temporary folder, and test.ini is the
    // default name.
    QString path(const QString& name = QStringLiteral("test.ini")) const {
        return m_dir->filePath(name);
    }
    QString folder() const { return m_dir->path(); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Each row gives raw file bytes and a lookup. An expected value of "<default>" means the key must
// not be found, because readString passes that string as the default.
void IniFileTest::readString_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QString absent = QStringLiteral("<default>");
    QTest::addRow("names ignore case") << QByteArray("[Common]\r\nWIDTH=800\r\n") << "common"
                                       << "Width"
                                       << "800";
    // Twin keys match regardless of case, and the first line in the file wins, so k=1 is returned
    // and K=2 is never seen.
    QTest::addRow("first key wins") << QByteArray("[a]\r\nk=1\r\nK=2\r\n") << "a"
                                    << "k"
                                    << "1";
    QTest::addRow("first section wins") << QByteArray("[a]\r\nk=1\r\n[A]\r\nk=2\r\n") << "a"
                                        << "k"
                                        << "1";
    // The second [A] matches "a" too, but only the first [a] is searched, so j=2 is not found.
    QTest::addRow("only the first of twin sections is searched")
        << QByteArray("[a]\r\nk=1\r\n[A]\r\nj=2\r\n") << "a"
        << "j" << absent;
    // A key line before any section header belongs to no section, so a lookup in [a] does not see
    // it.
    QTest::addRow("key before any section belongs to none") << QByteArray("k=1\r\n[a]\r\n") << "a"
                                                            << "k" << absent;
    QTest::addRow("key of the next section") << QByteArray("[a]\r\n[b]\r\nk=1\r\n") << "a"
                                             << "k" << absent;
    QTest::addRow("missing section") << QByteArray("[a]\r\nk=1\r\n") << "b"
                                     << "k" << absent;
    // Blanks and tabs around the header name, the key and the value are dropped, but blanks inside
    // the value stay: " \t k \t=  v  w \t" gives key k and value "v  w".
    QTest::addRow("blanks around names and value")
        << QByteArray(" [ a ] \r\n \t k \t=  v  w \t\r\n") << "a"
        << "k"
        << "v  w";
    // After trimming, exactly one pair of outer quotes is removed: ""x"" becomes "x".
    QTest::addRow("one pair of quotes goes") << QByteArray("[a]\r\nk=  \"\"x\"\"  \r\n") << "a"
                                             << "k"
                                             << "\"x\"";
    // A single quote is both the first and the last character, but it does not form a pair, so it
    // stays.
    QTest::addRow("a lone quote stays") << QByteArray("[a]\r\nk=\"\r\n") << "a"
                                        << "k"
                                        << "\"";
    QTest::addRow("quote at one end stays") << QByteArray("[a]\r\nk=\"x\r\n") << "a"
                                            << "k"
                                            << "\"x";
    QTest::addRow("empty value is a value") << QByteArray("[a]\r\nk=\r\n") << "a"
                                            << "k"
                                            << "";
    QTest::addRow("line without equals is no key") << QByteArray("[a]\r\nk\r\n") << "a"
                                                   << "k" << absent;
    QTest::addRow("equals inside value") << QByteArray("[a]\r\nk=x=y\r\n") << "a"
                                         << "k"
                                         << "x=y";
    QTest::addRow("Windows path") << QByteArray("[a]\r\nk=C:\\new\\rock.wav\r\n") << "a"
                                  << "k"
                                  << "C:\\new\\rock.wav";
    // A bare LF ends a line just as CR LF does, and the two may be mixed in one file.
    QTest::addRow("LF alone and mixed") << QByteArray("[a]\nk=1\r\nj=2\n") << "a"
                                        << "j"
                                        << "2";
    QTest::addRow("no final line end") << QByteArray("[a]\r\nk=1") << "a"
                                       << "k"
                                       << "1";
    // A leading UTF-8 byte order mark is skipped, so the first header is still recognised.
    QTest::addRow("UTF-8 byte order mark") << QByteArray("\xEF\xBB\xBF[a]\r\nk=1\r\n") << "a"
                                           << "k"
                                           << "1";
    QTest::addRow("comment is no key") << QByteArray("[a]\r\n;k=1\r\nk=2\r\n") << "a"
                                       << "k"
                                       << "2";
    QTest::addRow("Windows-1251 names ignore case")
        // [Панель] Ключ=значение
        << QByteArray("[\xCF\xE0\xED\xE5\xEB\xFC]\r\n\xCA\xEB\xFE\xF7="
                      "\xE7\xED\xE0\xF7\xE5\xED\xE8\xE5\r\n")
        << QString::fromUtf8("панель") << QString::fromUtf8("КЛЮЧ")
        << QString::fromUtf8("значение");
    // An empty file has no sections, so every lookup gives the default.
    QTest::addRow("empty file") << QByteArray() << "a"
                                << "k" << absent;
}

// The bytes are written first, and a new TIniFile then reads them, so only what was parsed from
// the file can answer.
void IniFileTest::readString() {
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    putFile(path(), file);
    QCOMPARE(TIniFile(path()).ReadString(section, key, QStringLiteral("<default>")), expected);
}

// absent equals the default that readInteger passes, so a row expecting 7 is a value that must not
// be taken as an integer. The hex rows give 0x70 = 7*16 = 112, 0X7a = 7*16+10 = 122 and $46 =
// 4*16+6 = 70. Decimal values must fit a signed 32-bit int, while hex values are taken as a 32-bit
// pattern, so 0xFFFFFFFF gives -1 but 0x100000000 is refused.
void IniFileTest::readInteger_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("expected");
    const int absent = 7;
    QTest::addRow("decimal") << "12" << 12;
    QTest::addRow("leading zeros") << "00012" << 12;
    QTest::addRow("negative") << "-5" << -5;
    QTest::addRow("plus") << "+5" << 5;
    QTest::addRow("0x") << "0x70" << 112;
    QTest::addRow("0X") << "0X7a" << 122;
    QTest::addRow("dollar") << "$46" << 70;
    QTest::addRow("negative hex") << "-0x10" << -16;
    QTest::addRow("blanks around") << "  12\t" << 12;
    QTest::addRow("quoted") << "\"12\"" << 12;
    QTest::addRow("largest") << "2147483647" << 2147483647;
    // The literal is written as long long and then converted, because 2147483648 does not fit in
    // an int and cannot be negated as one.
    QTest::addRow("least") << "-2147483648" << int(-2147483648LL);
    QTest::addRow("above 32 bits") << "2147483648" << absent;
    QTest::addRow("below 32 bits") << "-2147483649" << absent;
    QTest::addRow("hex pattern all ones") << "0xFFFFFFFF" << -1;
    QTest::addRow("hex beyond 32 bits") << "0x100000000" << absent;
    QTest::addRow("x alone is no prefix here") << "x10" << absent;
    QTest::addRow("empty") << "" << absent;
    QTest::addRow("word") << "abc" << absent;
    QTest::addRow("trailing garbage") << "12abc" << absent;
    QTest::addRow("inner blank") << "1 2" << absent;
    QTest::addRow("prefix without digits") << "0x" << absent;
    QTest::addRow("dollar alone") << "$" << absent;
    QTest::addRow("sign alone") << "-" << absent;
    QTest::addRow("fraction") << "1.5" << absent;
    // A digit outside ASCII is not accepted as a digit.
    QTest::addRow("non-ASCII digit") << QString::fromUtf8("\u0663") << absent;
}

void IniFileTest::readInteger() {
    QFETCH(QString, value);
    QFETCH(int, expected);
    // The value is written as UTF-8 after "k=", inside section [a]. The default 7 matches absent
    // in the table.
    putFile(path(), "[a]\r\nk=" + value.toUtf8() + "\r\n");
    QCOMPARE(TIniFile(path()).ReadInteger("a", "k", 7), expected);
}

// Any integer other than 0 reads as true, including 2, -1 and 0x1, and 0 reads as false. Anything
// that is not an integer gives the default, so "true" with a default of false gives false.
void IniFileTest::readBool_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("defaultValue");
    QTest::addColumn<bool>("expected");
    QTest::addRow("1") << QByteArray("k=1") << false << true;
    QTest::addRow("0") << QByteArray("k=0") << true << false;
    QTest::addRow("2") << QByteArray("k=2") << false << true;
    QTest::addRow("-1") << QByteArray("k=-1") << false << true;
    QTest::addRow("0x1") << QByteArray("k=0x1") << false << true;
    QTest::addRow("word, default false") << QByteArray("k=true") << false << false;
    QTest::addRow("word, default true") << QByteArray("k=no") << true << true;
    QTest::addRow("empty") << QByteArray("k=") << true << true;
    QTest::addRow("absent") << QByteArray("j=0") << true << true;
}

void IniFileTest::readBool() {
    QFETCH(QByteArray, line);
    QFETCH(bool, defaultValue);
    QFETCH(bool, expected);
    putFile(path(), "[a]\r\n" + line + "\r\n");
    QCOMPARE(TIniFile(path()).ReadBool("a", "k", defaultValue), expected);
}

// Neither the constructor nor any read may create the missing file or its missing folder "sub". A
// hand-made file with bare LF ends must also keep every byte, even though a write would rewrite
// those ends as CR LF.
void IniFileTest::readingNeverCreatesOrChanges() {
    const QString missing = m_dir->filePath(QStringLiteral("sub/setup.ini"));
    {
        const TIniFile ini(missing);
        QCOMPARE(ini.ReadString("common", "caption", "x"), QStringLiteral("x"));
        QCOMPARE(ini.ReadInteger("common", "panels", 1), 1);
        QCOMPARE(ini.ReadBool("common", "squeezed", false), false);
    }
    QVERIFY(!QFile::exists(missing));
    QVERIFY(!QDir(m_dir->filePath("sub")).exists());

    const QByteArray original("; hand made\n[common]\npanels=4\n");
    putFile(path(), original);
    {
        const TIniFile ini(path());
        QCOMPARE(ini.ReadInteger("common", "panels", 1), 4);
    }
    QCOMPARE(fileBytes(path()), original);
    // Only the file itself is in the folder, so reading left no temporary or backup file.
    QCOMPARE(folderEntries(folder()), QStringList{"test.ini"});
}

// When exists is false, no file is made before the write. The after column holds the exact bytes
// the file must have once the single write is done.
void IniFileTest::write_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // Comments, odd spacing, unknown sections and twin keys all stay as they are.
    const QByteArray rich("; made by hand\r\n"
                          "[Common]\r\n"
                          "  Width = 640   \r\n"
                          "width=1\r\n"
                          "frequency=44100\r\n"
                          "\r\n"
                          "; the players\r\n"
                          "[panel0]\r\n"
                          "caption=\"  spaced  \"\r\n"
                          "[unknown]\r\n"
                          "junk line without equals\r\n");

    // The first of the twin keys is rewritten. Its leading blanks and spelling stay and its
    // trailing blanks go, so "  Width = 640   " becomes "  Width = 800". The later "width=1" is
    // not touched.
    QTest::addRow("replace in place, first twin, spelling kept")
        << true << rich << "common"
        << "WIDTH"
        << "800" << QByteArray(rich).replace("  Width = 640   ", "  Width = 800");
    // A new key goes right after the section's last key line. The blank line and the comment
    // before [panel0] stay below it.
    QTest::addRow("missing key after the section's last line")
        << true << rich << "COMMON"
        << "SoloMode"
        << "2"
        << QByteArray(rich).replace("frequency=44100\r\n", "frequency=44100\r\nSoloMode=2\r\n");
    // The last line of [unknown] has no equals sign, so the new key goes after it, at the end of
    // the file.
    QTest::addRow("missing key after a non-key line") << true << rich << "unknown"
                                                      << "k"
                                                      << "v" << rich + "k=v\r\n";
    // A section with no keys gets the new key right after its header, ahead of the blank line.
    QTest::addRow("missing key in a section without keys")
        << true << QByteArray("[a]\r\n\r\n[b]\r\n") << "a"
        << "k"
        << "v" << QByteArray("[a]\r\nk=v\r\n\r\n[b]\r\n");
    // A missing section is appended after one blank line. An empty value still writes "no1=", so
    // the key exists.
    QTest::addRow("missing section at the end after a blank line")
        << true << rich << "recentfiles"
        << "no1"
        << "" << rich + "\r\n[recentfiles]\r\nno1=\r\n";
    // The file already ends with a blank line, so no second one is added before [b].
    QTest::addRow("no second blank line") << true << QByteArray("[a]\r\nk=1\r\n\r\n") << "b"
                                          << "k"
                                          << "2" << QByteArray("[a]\r\nk=1\r\n\r\n[b]\r\nk=2\r\n");
    // An empty file gets the new section with no blank line in front.
    QTest::addRow("missing section in an empty file")
        << true << QByteArray() << "common"
        << "panels"
        << "1" << QByteArray("[common]\r\npanels=1\r\n");
    QTest::addRow("missing file is created") << false << QByteArray() << "common"
                                             << "panels"
                                             << "1" << QByteArray("[common]\r\npanels=1\r\n");
    // Any write rewrites the whole file with CR LF ends, and the final line gains an end it did
    // not have.
    QTest::addRow("LF lines gain CR, last line its end")
        << true << QByteArray("[a]\nk=1\n;note\n[b]\nj=2") << "a"
        << "k"
        << "3" << QByteArray("[a]\r\nk=3\r\n;note\r\n[b]\r\nj=2\r\n");
    // Only CR LF and a bare LF end a line, so the line "x=1\r" keeps its stray CR.
    QTest::addRow("stray CR inside a line stays")
        << true << QByteArray("[a]\r\nx=1\r\r\nk=1\r\n") << "a"
        << "k"
        << "2" << QByteArray("[a]\r\nx=1\r\r\nk=2\r\n");
    QTest::addRow("empty value keeps the key") << true << QByteArray("[a]\r\nk=old\r\n") << "a"
                                               << "k"
                                               << "" << QByteArray("[a]\r\nk=\r\n");
    // The byte order mark is kept, so the file stays UTF-8 and the new value is written as UTF-8
    // bytes.
    QTest::addRow("byte order mark keeps a file UTF-8")
        << true << QByteArray("\xEF\xBB\xBF[a]\r\nk=1\r\n") << "a"
        << "k" << QString::fromUtf8("Ж") << QByteArray("\xEF\xBB\xBF[a]\r\nk=\xD0\x96\r\n");
    // All of the file's text has a Windows-1251 form, so the rewrite turns the whole file,
    // including the untouched c line, into Windows-1251 bytes.
    QTest::addRow("UTF-8 Cyrillic goes to Windows-1251")
        << true << QString::fromUtf8("[a]\r\nc=Пуск\r\nk=1\r\n").toUtf8() << "a"
        << "k"
        << "2" << QByteArray("[a]\r\nc=\xCF\xF3\xF1\xEA\r\nk=2\r\n");
    // Outer blanks would be trimmed on reading, so the value is written inside quotes. Removing
    // the quotes gives back " x ".
    QTest::addRow("value needing quotes") << true << QByteArray("[a]\r\nk=old\r\n") << "a"
                                          << "k"
                                          << " x " << QByteArray("[a]\r\nk=\" x \"\r\n");
}

// Each row is checked four ways: the exact bytes, a read on the same object, a read by a new
// object, and no other entry in the folder.
void IniFileTest::write() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    if (exists) putFile(path(), before);
    TIniFile ini(path());
    ini.WriteString(section, key, value);
    QCOMPARE(fileBytes(path()), after);
    QCOMPARE(ini.ReadString(section, key, "<default>"), value);
    QCOMPARE(TIniFile(path()).ReadString(section, key, "<default>"), value);
    QCOMPARE(folderEntries(folder()), QStringList{"test.ini"});
}

// The order of a file written from scratch is the order of the writes, each write visible
// in the file at once; writing the same value again changes nothing.
void IniFileTest::writesCommitInOrder() {
    // There is no file yet, so the first write creates it.
    TIniFile ini(path());
    QByteArray expected;
    for (int p = 0; p < 3; ++p) {
        const QString section = QStringLiteral("panel%1").arg(p);
        // From the second section on, each new section comes after one blank line, as a missing
        // section does in write_data.
        if (p > 0) expected += "\r\n";
        expected += "[" + section.toLatin1() + "]\r\n";
        ini.WriteInteger(section, "hotkeycode", 112 + p);
        ini.WriteBool(section, "wavlooped", p == 1);
        ini.WriteInteger(section, "volume", -p);
        expected += QStringLiteral("hotkeycode=%1\r\nwavlooped=%2\r\nvolume=%3\r\n")
                        .arg(112 + p)
                        .arg(p == 1 ? 1 : 0)
                        .arg(-p)
                        .toLatin1();
        // Outside a batch every write reaches the disk at once, so the file equals expected after
        // each panel.
        QCOMPARE(fileBytes(path()), expected);
    }
    // panel1's volume is already -1, so writing it again must leave the bytes as they were.
    ini.WriteInteger("panel1", "volume", -1);
    QCOMPARE(fileBytes(path()), expected);

    const TIniFile again(path());
    QCOMPARE(again.ReadInteger("PANEL2", "HotKeyCode", 0), 114);
    QCOMPARE(again.ReadBool("panel1", "wavlooped", false), true);
    QCOMPARE(again.ReadBool("panel0", "wavlooped", true), false);
}

// BeginUpdate nests. Writes are held until the outermost EndUpdate, but reads on the same object
// already see them.
void IniFileTest::batchedWritesCommitOnce() {
    const QByteArray original("[common]\r\npanels=4\r\n");
    putFile(path(), original);
    {
        TIniFile ini(path());
        ini.BeginUpdate();
        ini.WriteInteger("common", "panels", 8);
        ini.BeginUpdate();
        ini.WriteString("panel0", "caption", "News");
        // This inner EndUpdate only closes the second BeginUpdate, so the file still holds the
        // original bytes.
        ini.EndUpdate();
        QCOMPARE(ini.ReadInteger("common", "panels", 1), 8);
        QCOMPARE(fileBytes(path()), original);
        // The outermost end writes once, with both the changed panels line and the new [panel0]
        // section.
        ini.EndUpdate();
        QCOMPARE(fileBytes(path()),
                 QByteArray("[common]\r\npanels=8\r\n\r\n[panel0]\r\ncaption=News\r\n"));

        // This batch is never ended before the object is destroyed. The new object reading "News"
        // shows the pending "lost" never reached the file.
        ini.BeginUpdate();
        ini.WriteString("panel0", "caption", "lost");
    }
    QCOMPARE(TIniFile(path()).ReadString("panel0", "caption", {}), QStringLiteral("News"));

    // A batch with no writes must not create the missing file.
    TIniFile untouched(path("missing.ini"));
    untouched.BeginUpdate();
    untouched.EndUpdate();
    untouched.EndUpdate(); // an unmatched end does nothing
    QVERIFY(!QFile::exists(path("missing.ini")));
}

// The folder "gone" does not exist, so the write inside the batch can only fail when EndUpdate
// commits it.
void IniFileTest::failedBatchKeepsOldFile() {
    const QString missingFolder = path("gone/setup.ini");
    TIniFile ini(missingFolder);
    ini.BeginUpdate();
    ini.WriteInteger("common", "panels", 8);
    QCOMPARE(errorOf([&] { ini.EndUpdate(); }), "Unable to write to " + missingFolder);
    // After the failure the held write is taken back, so the object reads the default again.
    QCOMPARE(ini.ReadInteger("common", "panels", 1), 1);
    // The folder is still empty: "gone" was not created and no temporary file is left.
    QCOMPARE(folderEntries(folder()), QStringList());
}

// These values could change on their way through a line: outer blanks are trimmed, one pair of
// quotes is dropped, line breaks split lines, and '=', '[' and ';' have meanings at other places
// in a line. The rows built from mark check that text made of that character, alone or next to a
// blank, comes back unchanged too.
void IniFileTest::roundTrip_data() {
    QTest::addColumn<QString>("value");
    const QChar mark(0x2424);
    QTest::addRow("empty") << QString();
    QTest::addRow("leading blank") << " lead";
    QTest::addRow("trailing blank") << "trail ";
    QTest::addRow("blanks both ends") << "  both  ";
    QTest::addRow("tab at end") << "tab\t";
    QTest::addRow("only blanks") << "   ";
    QTest::addRow("quoted") << "\"quoted\"";
    QTest::addRow("quote at start") << "\"start";
    QTest::addRow("quote at end") << "end\"";
    QTest::addRow("lone quote") << "\"";
    QTest::addRow("two quotes") << "\"\"";
    QTest::addRow("blank inside quotes") << " \" ";
    QTest::addRow("equals") << "a=b==";
    QTest::addRow("section look") << "[x]";
    QTest::addRow("comment look") << "; not a comment";
    QTest::addRow("Windows path") << "C:\\new\\rock.wav";
    QTest::addRow("Cyrillic") << QString::fromUtf8("Утренний эфир");
    QTest::addRow("Greek") << QString::fromUtf8("Καλημέρα");
    QTest::addRow("CJK and emoji") << QString::fromUtf8("音乐 🎵");
    QTest::addRow("LF") << "line1\nline2";
    QTest::addRow("CR LF at end") << "line\r\n";
    QTest::addRow("CR alone") << "\r";
    QTest::addRow("the line-break mark itself") << QString(mark) + "n " + mark + mark + mark;
    QTest::addRow("mark before blank") << QString(" ") + mark;
    // fromUtf16 is given the length 3, so the NUL stays inside the string and is not taken as its
    // end.
    QTest::addRow("NUL inside") << QString::fromUtf16(u"a\0b", 3);
    QTest::addRow("very long") << QString(100000, QChar(u'x'));
}

// A key is written on each side of the value, so a value that spilled into a neighbouring line or
// swallowed one would show up in the read of "after".
void IniFileTest::roundTrip() {
    QFETCH(QString, value);
    {
        TIniFile ini(path());
        ini.WriteString("a", "before", "1");
        ini.WriteString("a", "k", value);
        ini.WriteString("a", "after", "2");
        QCOMPARE(ini.ReadString("a", "k", "<default>"), value);
    }
    const TIniFile again(path());
    QCOMPARE(again.ReadString("a", "k", "<default>"), value);
    QCOMPARE(again.ReadString("a", "after", "<default>"), QStringLiteral("2"));
    // The file has four CR LF pairs: the header and three keys. Any line break inside the value
    // must therefore be stored in some other form.
    QCOMPARE(fileBytes(path()).count("\r\n"), 4);
}

// The value holds CR, LF and text that would look like a header and keys if written raw. It must
// read back whole and add nothing.
void IniFileTest::valueNeverAddsALineOrSection() {
    const QString evil = QStringLiteral("x\r\n[evil]\r\nk=bad\n[common]\npanels=99\r");
    {
        TIniFile ini(path());
        ini.WriteInteger("common", "panels", 4);
        ini.WriteString("panel0", "caption", evil);
    }
    const TIniFile again(path());
    QCOMPARE(again.ReadString("evil", "k", "<default>"), QStringLiteral("<default>"));
    QCOMPARE(again.ReadInteger("common", "panels", 1), 4);
    QCOMPARE(again.ReadString("panel0", "caption", ""), evil);
    // The file has five LFs: [common], panels=4, the blank line, [panel0] and the caption line. A
    // raw break from evil would add more.
    QCOMPARE(fileBytes(path()).count('\n'), 5);
}

// Writes one after another on one object, each found by the next: the store's index of
// sections and keys must follow every line a write adds, and agree with a fresh reading.
void IniFileTest::indexFollowsWrites_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("writes"); // section|key|value, in order
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QStringList>("reads"); // section|key|value; <default>: absent

    // "a|K|3" rewrites the first twin and keeps its spelling k. "A|k|4" finds that same line
    // again, while K=2 keeps its old value but stays hidden behind the first twin.
    QTest::addRow("twin keys: the first is replaced each time, the second stays")
        << QByteArray("[a]\r\nk=1\r\nK=2\r\n") << QStringList{"a|K|3", "A|k|4"}
        << QByteArray("[a]\r\nk=4\r\nK=2\r\n") << QStringList{"a|k|4", "a|K|4"};
    // A|j|3 goes into the first [a] as j=3, because the second [A] is hidden. a|i|4 is added after
    // it, and a|j|5 then replaces j=3 in place. Both new keys come ahead of "; end of a".
    QTest::addRow("twin sections: keys go to the first, the second's stay hidden")
        << QByteArray("[a]\r\nk=1\r\n; end of a\r\n[A]\r\nj=2\r\n")
        << QStringList{"A|j|3", "a|i|4", "a|j|5"}
        << QByteArray("[a]\r\nk=1\r\nj=5\r\ni=4\r\n; end of a\r\n[A]\r\nj=2\r\n")
        << QStringList{"a|j|5", "A|i|4", "a|k|1"};
    // The later writes in other cases find the keys added just before and replace them in place,
    // so each section gains only one new line.
    QTest::addRow("a key added, then written again and found in its place")
        << QByteArray("[a]\r\nk=1\r\n\r\n[b]\r\nk=2\r\n")
        << QStringList{"a|new|1", "b|new|2", "A|NEW|3", "B|New|4"}
        << QByteArray("[a]\r\nk=1\r\nnew=3\r\n\r\n[b]\r\nk=2\r\nnew=4\r\n")
        << QStringList{"a|new|3", "b|new|4", "a|k|1", "b|k|2"};
    // [b] is appended after a blank line, and its keys follow in the order they are first written.
    // b|K|3 replaces k=1, and [c] then comes after [b] with its own blank line.
    QTest::addRow("a section added, then written in, then one after it")
        << QByteArray("[a]\r\nk=1\r\n") << QStringList{"b|k|1", "B|j|2", "b|K|3", "c|k|4", "b|i|5"}
        << QByteArray("[a]\r\nk=1\r\n\r\n[b]\r\nk=3\r\nj=2\r\ni=5\r\n\r\n[c]\r\nk=4\r\n")
        << QStringList{"b|k|3", "b|j|2", "b|i|5", "c|k|4", "a|k|1", "a|j|<default>"};
    // The blank lines and the comment that close [a] stay in front of [b], so x and z go straight
    // after k=1, in write order.
    QTest::addRow("keys added ahead of the comments that close a section, in order")
        << QByteArray("[a]\r\nk=1\r\n\r\n; about b\r\n\r\n[b]\r\n")
        << QStringList{"a|x|1", "b|y|2", "a|z|3"}
        << QByteArray("[a]\r\nk=1\r\nx=1\r\nz=3\r\n\r\n; about b\r\n\r\n[b]\r\ny=2\r\n")
        << QStringList{"a|x|1", "a|z|3", "b|y|2"};
    QTest::addRow("writes across many sections land in their own")
        << QByteArray("[p0]\r\nv=0\r\n[p1]\r\nv=1\r\n[p2]\r\nv=2\r\n")
        << QStringList{"p2|w|2", "p0|w|0", "p1|v|10", "p1|w|1", "p3|w|3"}
        << QByteArray("[p0]\r\nv=0\r\nw=0\r\n[p1]\r\nv=10\r\nw=1\r\n[p2]\r\nv=2\r\nw=2\r\n"
                      "\r\n[p3]\r\nw=3\r\n")
        << QStringList{"p0|w|0", "p1|v|10", "p1|w|1", "p2|w|2", "p3|w|3", "p3|v|<default>"};
    // The leading k=lead belongs to no section, so the first write adds k to [a] and the second
    // replaces it there.
    QTest::addRow("a key before any section belongs to none")
        << QByteArray("k=lead\r\n[a]\r\n") << QStringList{"a|k|1", "a|k|2"}
        << QByteArray("k=lead\r\n[a]\r\nk=2\r\n") << QStringList{"a|k|2"};
    // The last line had no line end, so it gains CR LF, and the new section named k follows after
    // a blank line.
    QTest::addRow("a section added to a file of keys without one")
        << QByteArray("k=lead") << QStringList{"k|k|1"}
        << QByteArray("k=lead\r\n\r\n[k]\r\nk=1\r\n") << QStringList{"k|k|1"};
    QTest::addRow("a section added after a header without lines")
        << QByteArray("[a]") << QStringList{"b|k|1"} << QByteArray("[a]\r\n\r\n[b]\r\nk=1\r\n")
        << QStringList{"b|k|1", "a|k|<default>"};
    QTest::addRow("Cyrillic names in either case")
        << QString::fromUtf8("[Панель]\r\nКнопка=1\r\n").toUtf8()
        << QStringList{QString::fromUtf8("ПАНЕЛЬ|кнопка|2"), QString::fromUtf8("панель|ЦВЕТ|3")}
        // [Панель] Кнопка=2 ЦВЕТ=3, in Windows-1251 as every file that needs no UTF-8
        << QByteArray("[\xCF\xE0\xED\xE5\xEB\xFC]\r\n\xCA\xED\xEE\xEF\xEA\xE0=2\r\n"
                      "\xD6\xC2\xC5\xD2=3\r\n")
        << QStringList{QString::fromUtf8("Панель|Кнопка|2"), QString::fromUtf8("ПаНеЛь|цвет|3")};
    QTest::addRow("a key of one section is no key of another")
        << QByteArray("[a]\r\nk=1\r\n[b]\r\n") << QStringList{"b|k|2"}
        << QByteArray("[a]\r\nk=1\r\n[b]\r\nk=2\r\n") << QStringList{"a|k|1", "b|k|2"};
}

// After each write the same object must read the value back. At the end both that object and a new
// one must agree with every entry in reads.
void IniFileTest::indexFollowsWrites() {
    QFETCH(QByteArray, before);
    QFETCH(QStringList, writes);
    QFETCH(QByteArray, after);
    QFETCH(QStringList, reads);
    putFile(path(), before);
    TIniFile ini(path());
    for (const Entry& write : entriesOf(writes)) {
        ini.WriteString(write.section, write.key, write.value);
        QCOMPARE(ini.ReadString(write.section, write.key, "<default>"), write.value);
    }
    QCOMPARE(fileBytes(path()), after);
    const TIniFile fresh(path());
    for (const Entry& read : entriesOf(reads)) {
        QCOMPARE(ini.ReadString(read.section, read.key, "<default>"), read.value);
        QCOMPARE(fresh.ReadString(read.section, read.key, "<default>"), read.value);
    }
}

// A name is found by every spelling that Qt's comparison without regard to case finds
// equal to it, and by no other: letters whose case mapping is not one to one, and one
// beyond the 16-bit plane.
void IniFileTest::namesMatchAsComparedWithoutCase_data() {
    // Both names are built from UTF-8 text. The test asks QString::compare whether they match and
    // does not fix the answer for each row.
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("asked");
    const auto row = [](const char* name, const char* written, const char* asked) {
        QTest::addRow("%s", name) << QString::fromUtf8(written) << QString::fromUtf8(asked);
    };
    row("ASCII", "SoloMode", "SOLOMODE");
    row("Cyrillic", "Громкость", "ГРОМКОСТЬ");
    row("Kelvin sign and k", "\u212A", "k");
    row("long s and S", "\u017F", "S");
    row("final and capital sigma", "ς", "Σ");
    row("Ohm sign and omega", "\u2126", "ω");
    row("title-case digraph", "ǅ", "ǆ");
    row("sharp s and capital sharp s", "ß", "\u1E9E");
    row("sharp s and ss", "ß", "ss");
    row("dotted capital I and i", "\u0130", "i");
    row("dotless i and I", "ı", "I");
    row("Deseret letters", "\U00010400", "\U00010428");
    // This row makes sure the branch where the names differ is also run.
    row("different letters", "a", "b");
}

void IniFileTest::namesMatchAsComparedWithoutCase() {
    QFETCH(QString, written);
    QFETCH(QString, asked);
    const bool same = written.compare(asked, Qt::CaseInsensitive) == 0;
    const QString expected = same ? QStringLiteral("v") : QStringLiteral("<default>");
    TIniFile ini(path());
    // The same name is used for both section and key. A second section "other" holds a key of the
    // same name, so a match on the key alone can be checked.
    ini.WriteString(written, written, "v");
    ini.WriteString("other", written, "w");
    QCOMPARE(ini.ReadString(asked, asked, "<default>"), expected);
    // The section name "OTHER" always matches "other", so the key decides: a match gives w,
    // otherwise the default.
    QCOMPARE(ini.ReadString("OTHER", asked, "<default>"), same ? QStringLiteral("w") : expected);
    QCOMPARE(TIniFile(path()).ReadString(asked, asked, "<default>"), expected);
    // A write by the other spelling replaces the value where it stands, or adds its own.
    ini.WriteString(asked, asked, "x");
    // If the names match, the write by the other spelling replaced v. Otherwise it added a new
    // section and v stays.
    QCOMPARE(ini.ReadString(written, written, "<default>"), same ? "x" : QStringLiteral("v"));
    // The file starts with two headers, written and other. Matching names add none, and differing
    // names add a third section for asked.
    QCOMPARE(fileBytes(path()).count('['), same ? 2 : 3);
}

// Writes that cannot reach the disk are taken back whole, alone or in a batch: the store
// reads as the file does, and the next write adds only itself to the old file.
void IniFileTest::failedWritesAreTakenBack_data() {
    QTest::addColumn<bool>("batched");
    QTest::addColumn<QStringList>("failing"); // section|key|value
    // The batch covers every kind of change: a replaced key, an inserted key, a new section, a key
    // added to the section the batch just made, a second write to a key inserted in the batch, and
    // another new section.
    const QStringList everyKind{"a|k|replaced",         "a|new|inserted",
                                "b|k|in a new section", "b|j|into the new section",
                                "a|new|again",          "c|k|another"};
    QTest::addRow("replaced") << false << QStringList{"a|k|replaced"};
    QTest::addRow("inserted") << false << QStringList{"a|new|inserted"};
    QTest::addRow("new section") << false << QStringList{"b|k|new"};
    QTest::addRow("every kind in a batch") << true << everyKind;
}

// The limit is set to the original file's size. Every write in the table makes the file larger, so
// each one must fail.
void IniFileTest::failedWritesAreTakenBack() {
    QFETCH(bool, batched);
    QFETCH(QStringList, failing);
    const QByteArray original("; kept\r\n[a]\r\nk=1\r\n; about the rest\r\n");
    putFile(path(), original);
    TIniFile ini(path());
    {
        const FileSizeLimit full(original.size());
        QVERIFY(full.set());
        QString message;
        if (batched) ini.BeginUpdate();
        for (const Entry& write : entriesOf(failing))
            message = errorOf([&] { ini.WriteString(write.section, write.key, write.value); });
        if (batched) message = errorOf([&] { ini.EndUpdate(); });
        QCOMPARE(message, "Unable to write to " + path());
    }
    // The limit is lifted when full goes out of scope, so from here on writes can succeed.
    QCOMPARE(fileBytes(path()), original);
    for (const Entry& write : entriesOf(failing)) {
        // Only a|k existed before, so every other entry must read as absent. This shows inserted
        // keys and new sections were taken back as well.
        const QString old = write.section == "a" && write.key == "k" ? "1" : "<default>";
        QCOMPARE(ini.ReadString(write.section, write.key, "<default>"), old);
    }

    // Now that writes can succeed, the bytes show no trace of the failed writes: [b] is appended
    // after a blank line, and new=3 goes after k=1 and before the comment.
    ini.WriteString("b", "k", "2");
    ini.WriteString("a", "new", "3");
    QCOMPARE(fileBytes(path()),
             QByteArray("; kept\r\n[a]\r\nk=1\r\nnew=3\r\n; about the rest\r\n\r\n[b]\r\nk=2\r\n"));
    QCOMPARE(TIniFile(path()).ReadString("b", "k", "<default>"), QStringLiteral("2"));
}

// Each byte from 0x80 to 0xFF must decode to exactly one character, so the string has 128
// characters and byte b is found at index b - 0x80. For example, 0xC0 is at index 64.
void IniFileTest::windows1251KeepsEveryByte() {
    // Every byte from 0x80 up, 0x98 included (unassigned in Windows-1251), in a line
    // that is not touched, and in a value that is read.
    QByteArray high;
    for (int b = 0x80; b <= 0xFF; ++b) high += char(b);
    const QByteArray before = "[a]\r\n;" + high + "\r\nk=" + high + "\r\n";
    putFile(path(), before);

    TIniFile ini(path());
    const QString value = ini.ReadString("a", "k", {});
    QCOMPARE(value.size(), 128);
    QCOMPARE(value.at(0xC0 - 0x80), QChar(0x0410)); // А
    QCOMPARE(value.at(0xFF - 0x80), QChar(0x044F)); // я
    QCOMPARE(value.at(0x88 - 0x80), QChar(0x20AC)); // €
    QCOMPARE(value.at(0xB9 - 0x80), QChar(0x2116)); // №

    // The new text has a Windows-1251 form, so the file stays Windows-1251. The untouched comment
    // line keeps its bytes, and j is added after k.
    ini.WriteString("a", "j", QString::fromUtf8("Привет"));
    QCOMPARE(fileBytes(path()), before + "j=\xCF\xF0\xE8\xE2\xE5\xF2\r\n");
    // Writing back the decoded value must give the same bytes for every one of the 128, so the
    // file does not change at all.
    ini.WriteString("a", "k", value);
    QCOMPARE(fileBytes(path()), before + "j=\xCF\xF0\xE8\xE2\xE5\xF2\r\n");
    QCOMPARE(TIniFile(path()).ReadString("a", "k", {}), value);
}

// While all text has a Windows-1251 form the file is written in it. The Greek name has no such
// form, so the whole file, the earlier caption included, is rewritten as UTF-8 without a byte
// order mark.
void IniFileTest::textWithoutWindows1251FormMakesFileUtf8() {
    const QString cyrillic = QString::fromUtf8("Утро");
    const QString greek = QString::fromUtf8("Ωμέγα.wav");
    TIniFile ini(path());
    ini.WriteString("panel0", "caption", cyrillic);
    QCOMPARE(fileBytes(path()), QByteArray("[panel0]\r\ncaption=\xD3\xF2\xF0\xEE\r\n"));

    ini.WriteString("panel0", "wavfile", greek);
    const QByteArray utf8 =
        QStringLiteral("[panel0]\r\ncaption=%1\r\nwavfile=%2\r\n").arg(cyrillic, greek).toUtf8();
    QCOMPARE(fileBytes(path()), utf8);
    const TIniFile reread(path());
    QCOMPARE(reread.ReadString("panel0", "caption", {}), cyrillic);
    QCOMPARE(reread.ReadString("panel0", "wavfile", {}), greek);

    // Once nothing needs UTF-8 any more, the file goes back to Windows-1251.
    ini.WriteString("panel0", "wavfile", "plain.wav");
    QCOMPARE(fileBytes(path()),
             QByteArray("[panel0]\r\ncaption=\xD3\xF2\xF0\xEE\r\nwavfile=plain.wav\r\n"));
}

// The file has no byte order mark and bare LF ends, but its bytes are still read as UTF-8, and the
// names match regardless of case.
void IniFileTest::utf8FileWithCyrillicReads() {
    putFile(path(), QString::fromUtf8("[Панель]\nкнопка=Пуск\n").toUtf8());
    QCOMPARE(
        TIniFile(path()).ReadString(QString::fromUtf8("ПАНЕЛЬ"), QString::fromUtf8("Кнопка"), {}),
        QString::fromUtf8("Пуск"));
}

// The path cannot be written in three ways: its folder is missing, its "folder" is a regular file,
// or the path is itself a folder.
void IniFileTest::failedWriteRaisesAndKeepsOldFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addRow("folder missing") << "missing/setup.ini";
    QTest::addRow("below a file") << "plain/setup.ini";
    QTest::addRow("a folder") << "folder.ini";
}

// Every row sets up the same folder, so the entries taken here can be compared after the failed
// write.
void IniFileTest::failedWriteRaisesAndKeepsOldFile() {
    QFETCH(QString, name);
    putFile(m_dir->filePath("plain"), "not a folder");
    QVERIFY(QDir(folder()).mkdir("folder.ini"));
    const QStringList entries = folderEntries(folder());

    TIniFile ini(path(name));
    // Reading a path that cannot be a file gives the default and does not throw. Only the write is
    // expected to fail.
    QCOMPARE(ini.ReadString("a", "k", "<default>"), QStringLiteral("<default>"));
    QCOMPARE(errorOf([&] { ini.WriteString("a", "k", "v"); }),
             QStringLiteral("Unable to write to ") + path(name));
    QCOMPARE(folderEntries(folder()), entries);
    QCOMPARE(fileBytes(m_dir->filePath("plain")), QByteArray("not a folder"));
}

// A disk that fills up mid-write: the old file stays whole and the store keeps agreeing
// with it. A file size limit makes the write fail even for root.
void IniFileTest::writeBeyondFileSizeLimitKeepsOldFile() {
    const QByteArray original("[common]\r\npanels=4\r\n");
    putFile(path(), original);
    TIniFile ini(path());

    // This repeats what FileSizeLimit does, but lifts the limit before any check that could end
    // the test early.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The original file is 20 bytes, so the limit is 24. Adding "caption=too long" plus CR LF
    // would make 38 bytes.
    small.rlim_cur = static_cast<rlim_t>(original.size() + 4);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString message = errorOf([&] { ini.WriteString("common", "caption", "too long"); });
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QCOMPARE(message, QStringLiteral("Unable to write to ") + path());
    QCOMPARE(fileBytes(path()), original);
    QCOMPARE(folderEntries(folder()), QStringList{"test.ini"});
    // The failed write is taken back, so the object does not report the caption either.
    QCOMPARE(ini.ReadString("common", "caption", "<default>"), QStringLiteral("<default>"));

    ini.WriteString("common", "caption", "fits now");
    // With the limit restored, the next write adds only its own line, right after panels=4.
    QCOMPARE(fileBytes(path()), original + "caption=fits now\r\n");
}

void IniFileTest::unwritableFolderAsUser() {
    // Permission bits do not stop root, so as root the write would succeed and the case cannot be
    // tested.
    if (geteuid() == 0) QSKIP("root writes into read-only folders");
    const QString locked = path("locked");
    QVERIFY(QDir(folder()).mkdir("locked"));
    const QString file = locked + "/setup.ini";
    putFile(file, "[a]\r\nk=1\r\n");
    // The file itself stays writable. Only adding or removing names in the folder is refused, and
    // the write is still expected to fail with the file unchanged.
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    TIniFile ini(file);
    const QString message = errorOf([&] { ini.WriteString("a", "k", "2"); });
    // Write permission is restored before the checks, so a failing check cannot leave a folder
    // that QTemporaryDir is unable to delete.
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QCOMPARE(message, "Unable to write to " + file);
    QCOMPARE(fileBytes(file), QByteArray("[a]\r\nk=1\r\n"));

    // A file that is there but cannot be read is never replaced by one without its lines.
    QVERIFY(QFile::setPermissions(file, QFile::WriteOwner));
    TIniFile unreadable(file);
    QCOMPARE(unreadable.ReadString("a", "k", "<default>"), QStringLiteral("<default>"));
    QCOMPARE(errorOf([&] { unreadable.WriteString("a", "k", "2"); }), "Unable to write to " + file);
    // Read permission is restored so that fileBytes can show the lines are still there.
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(fileBytes(file), QByteArray("[a]\r\nk=1\r\n"));
}

// Each name would not read back as itself once stored in a line: blanks are trimmed, '=' ends the
// key, line breaks split the line, '[' starts a header, and an empty name cannot be found.
void IniFileTest::namesThatCannotBeStored_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addRow("empty section") << ""
                                   << "k";
    QTest::addRow("line break in section") << "a\nb"
                                           << "k";
    QTest::addRow("blank at section end") << "a "
                                          << "k";
    QTest::addRow("empty key") << "a"
                               << "";
    QTest::addRow("equals in key") << "a"
                                   << "k=1";
    QTest::addRow("line break in key") << "a"
                                       << "k\r";
    QTest::addRow("key looking like a section") << "a"
                                                << "[b]";
    QTest::addRow("blank at key start") << "a"
                                        << " k";
    // The reader drops it, so the key could never be found.
    QTest::addRow("byte order mark at key start") << "a" << QChar(0xFEFF) + QStringLiteral("k");
}

void IniFileTest::namesThatCannotBeStored() {
    QFETCH(QString, section);
    QFETCH(QString, key);
    putFile(path(), "[a]\r\n");
    TIniFile ini(path());
    const QString message = errorOf([&] { ini.WriteString(section, key, "v"); });
    // The rows fail with one of two messages, so either phrase is accepted. The message is printed
    // if neither appears.
    QVERIFY2(message.contains("cannot be the name") || message.contains("needs a name"),
             qPrintable(message));
    // A refused name must leave the file exactly as it was.
    QCOMPARE(fileBytes(path()), QByteArray("[a]\r\n"));
}

void IniFileTest::writeFollowsSymlinkAndKeepsPermissions() {
    const QString target = path("real.ini");
    putFile(target, "[a]\r\nk=1\r\n");
    // ReadOwner, WriteOwner and ReadGroup give 0600 | 0040 = 0640, which is checked again after
    // the write.
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QVERIFY(QFile::link(target, path("link.ini")));

    // The write goes through the link. The link must still be a link, and the target must hold the
    // new value with its permissions kept.
    TIniFile(path("link.ini")).WriteInteger("a", "k", 2);
    QVERIFY(QFileInfo(path("link.ini")).isSymLink());
    QCOMPARE(fileBytes(target), QByteArray("[a]\r\nk=2\r\n"));
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &status), 0);
    QCOMPARE(status.st_mode & 0777, 0640u);
    QCOMPARE(folderEntries(folder()), (QStringList{"link.ini", "real.ini"}));
}

// Whatever the file holds, reading it must not crash, and a write keeps it otherwise. The
// parts are as large as the size limit lets them be.
void IniFileTest::binaryGarbageAndHugeLines() {
    // The file written below is three quarters plus three bytes, so it stays within MaxFileBytes.
    // This leaves room for the value added later.
    constexpr qsizetype quarter = TIniFile::MaxFileBytes / 4;
    // A fixed seed makes the garbage the same on every run, so a failure can be repeated.
    QRandomGenerator random(20240229);
    QByteArray garbage(quarter, '\0');
    for (char& c : garbage) {
        const quint32 r = random.bounded(64u);
        // r is in 0 to 63. Each of LF, '[', ']' and '=' is chosen with a chance of 1 in 64, and
        // otherwise a random byte is used, so the garbage splits into many short lines full of
        // brackets and equals signs.
        c = r == 0 ? '\n' : r == 1 ? '[' : r == 2 ? ']' : r == 3 ? '=' : char(random.bounded(256u));
    }
    // Two more lines are added: one made only of '=' and one made only of '['. Each is a quarter
    // of the limit long.
    garbage += QByteArray(quarter, '=') + "\r\n" + QByteArray(quarter, '[') + "\n";
    putFile(path(), garbage);

    TIniFile ini(path());
    // The results are thrown away. These reads only have to finish without crashing, including for
    // an empty key and for keys "=" and "[".
    for (const char* key : {"", "a", "=", "["}) (void)ini.ReadString("common", key, "x");
    (void)ini.ReadInteger("a", "b", 1);

    const QString huge(quarter / 2, QChar(u'y'));
    ini.WriteString("rondelia", "value", huge);
    QCOMPARE(TIniFile(path()).ReadString("rondelia", "value", {}), huge);
    const QByteArray after = fileBytes(path());
    // The value is plain ASCII, so toLatin1 gives the same bytes the file holds.
    QVERIFY(after.endsWith("[rondelia]\r\nvalue=" + huge.toLatin1() + "\r\n"));
    // The rewrite adds CR to bare LFs but does not change the LF count. The new section adds three
    // lines: a blank line, its header and its value.
    QCOMPARE(after.count('\n'), garbage.count('\n') + 3);
}

// Anything but a regular file of at most MaxFileBytes is unreadable: it gives the
// defaults, is never replaced by a write, and nothing of it is read. A FIFO would block
// the open until a writer came; a large file costs memory many times its size.
void IniFileTest::onlySmallRegularFilesAreRead_data() {
    QTest::addColumn<QString>("kind");
    QTest::addRow("FIFO") << "fifo";
    QTest::addRow("socket") << "socket";
    QTest::addRow("character device") << "device";
    QTest::addRow("folder") << "folder";
    QTest::addRow("one byte above the limit") << "oversize";
    QTest::addRow("link to a file above the limit") << "link to oversize";
}

void IniFileTest::onlySmallRegularFilesAreRead() {
    QFETCH(QString, kind);
    const QString file = path();
    const QByteArray name = QFile::encodeName(file);
    // Were it read, this file would give k=v.
    QByteArray large("[a]\r\nk=v\r\n;");
    // The text k=v is padded with 'x' to exactly one byte over MaxFileBytes.
    large += QByteArray(TIniFile::MaxFileBytes + 1 - large.size(), 'x');
    // The socket must stay open until the write attempt is over, and is closed afterwards.
    int socketFd = -1;
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (kind == "socket") {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(socketFd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path must hold the name and a final NUL. address is zero-filled, so copying the name
        // alone leaves it terminated.
        QVERIFY(std::size_t(name.size()) < sizeof(address.sun_path));
        std::copy(name.begin(), name.end(), address.sun_path);
        QCOMPARE(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    } else if (kind == "device") {
        // A node of its own where allowed (root): a store that wrongly replaced the device
        // must not replace the real /dev/null, and root could. Others cannot write in /dev.
        if (::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QVERIFY(QFile::link("/dev/null", file));
    } else if (kind == "folder") {
        QVERIFY(QDir(folder()).mkdir("test.ini"));
    } else if (kind == "oversize") {
        putFile(file, large);
    } else if (kind == "link to oversize") {
        putFile(path("big.ini"), large);
        QVERIFY(QFile::link(path("big.ini"), file));
    }
    // The type and folder listing are taken before loading, so they can show afterwards that
    // nothing was replaced or added.
    const mode_t type = typeAt(file);
    const QStringList entries = folderEntries(folder());

    bool blocked = false;
    const std::unique_ptr<TIniFile> ini = loadWithWatchdog(file, blocked);
    QVERIFY2(!blocked, "loading blocked");
    QCOMPARE(ini->ReadString("a", "k", "<default>"), QStringLiteral("<default>"));
    // The write must fail for every kind, so a FIFO, socket, device, folder or oversize file is
    // never replaced by a regular file.
    QCOMPARE(errorOf([&] { ini->WriteString("a", "k", "w"); }), "Unable to write to " + file);
    if (socketFd >= 0) ::close(socketFd);

    // typeAt does not follow links, so a link that had been replaced by a regular file would show
    // here.
    QCOMPARE(typeAt(file), type);
    QCOMPARE(folderEntries(folder()), entries);
    // For the two oversize kinds, the large file must keep every byte.
    if (kind.endsWith("oversize")) QCOMPARE(fileBytes(file), large);
}

// A file of exactly MaxFileBytes is read; a write that would make it larger fails and
// leaves it, and one that keeps it within the limit goes through.
void IniFileTest::fileAtTheSizeLimit() {
    QByteArray full("[a]\r\nk=v\r\n;");
    // The 2 leaves room for the final CR LF, so the total comes to exactly MaxFileBytes.
    full += QByteArray(TIniFile::MaxFileBytes - 2 - full.size(), 'x') + "\r\n";
    QCOMPARE(full.size(), TIniFile::MaxFileBytes);
    putFile(path(), full);

    TIniFile ini(path());
    QCOMPARE(ini.ReadString("a", "k", "<default>"), QStringLiteral("v"));
    // Changing v to vw adds one byte, which would make the file MaxFileBytes + 1, so the write is
    // refused and the old value stays.
    QCOMPARE(errorOf([&] { ini.WriteString("a", "k", "vw"); }), "Unable to write to " + path());
    QCOMPARE(fileBytes(path()), full);
    QCOMPARE(ini.ReadString("a", "k", "<default>"), QStringLiteral("v"));
    QCOMPARE(folderEntries(folder()), QStringList{"test.ini"});

    // Changing v to w keeps the size, so the write goes through.
    ini.WriteString("a", "k", "w");
    QCOMPARE(fileBytes(path()), QByteArray(full).replace("k=v", "k=w"));

    // A value longer than any file may be is refused before it is even put in a line.
    const QString tooLong(TIniFile::MaxFileBytes + 1, QChar(u'z'));
    // A value of MaxFileBytes + 1 characters cannot fit in any allowed file, so it is refused and
    // the object does not report it.
    QCOMPARE(errorOf([&] { ini.WriteString("b", "k", tooLong); }), "Unable to write to " + path());
    QCOMPARE(ini.ReadString("b", "k", "<default>"), QStringLiteral("<default>"));
}

// The tests need no windows, so a non-GUI application is enough to run them.
QTEST_GUILESS_MAIN(IniFileTest)
#include "ini_file_test.moc"
