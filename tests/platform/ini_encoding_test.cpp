// Windows-1251 text whose bytes pass for UTF-8: what is written reads back as written,
// whichever lines are left once the file is rewritten.

#include "ini_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using rondelia::platform::TIniFile;

namespace {

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

} // namespace

class IniEncodingTest : public QObject {
    Q_OBJECT

private slots:
    // "ЛЁ" is CB A8 in Windows-1251, which is also valid UTF-8 (U+02E8).
    void writtenTextThatPassesForUtf8ReadsBack() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("setup.ini"));
        const QString caption = QStringLiteral("ЛЁ");
        TIniFile(path).WriteString(QStringLiteral("panel0"), QStringLiteral("caption"), caption);
        QCOMPARE(TIniFile(path).ReadString(QStringLiteral("panel0"), QStringLiteral("caption"), {}),
                 caption);
        // Plain Windows-1251 text still makes a Windows-1251 file.
        TIniFile(path).WriteString(QStringLiteral("panel1"), QStringLiteral("caption"),
                                   QStringLiteral("Джингл"));
        QVERIFY(fileBytes(path).contains("caption=\xc4\xe6\xe8\xed\xe3\xeb\r\n"));
    }

    // The file was Windows-1251 only because of the caption; once the caption is plain
    // ASCII the path's bytes D0 B0 ("Р°") would read as UTF-8 "а".
    void keptLineKeepsItsTextWhenTheLastInvalidByteGoes() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("setup.ini"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[panel0]\r\nwavfile=/music/\xd0\xb0.wav\r\n"
                       "caption=\xc4\xe6\xe8\xed\xe3\xeb\r\n");
        }
        const QString wavfile = QStringLiteral("/music/Р°.wav");
        QCOMPARE(TIniFile(path).ReadString(QStringLiteral("panel0"), QStringLiteral("wavfile"), {}),
                 wavfile);
        TIniFile(path).WriteString(QStringLiteral("panel0"), QStringLiteral("caption"),
                                   QStringLiteral("Night"));
        const TIniFile reread(path);
        QCOMPARE(reread.ReadString(QStringLiteral("panel0"), QStringLiteral("wavfile"), {}),
                 wavfile);
        QCOMPARE(reread.ReadString(QStringLiteral("panel0"), QStringLiteral("caption"), {}),
                 QStringLiteral("Night"));
    }
};

QTEST_GUILESS_MAIN(IniEncodingTest)
#include "ini_encoding_test.moc"
