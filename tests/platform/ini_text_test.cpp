#include "ini_text.h"

#include <QTest>

namespace ini = rondelia::platform::ini;

namespace {

bool sameName(const QString& a, const QString& b) {
    return QStringView(a).compare(QStringView(b), Qt::CaseInsensitive) == 0;
}

} // namespace

class IniTextTest : public QObject {
    Q_OBJECT

private slots:
    // The store finds names through this hash and then compares them: two names that the
    // comparison finds equal but that hash apart would never be found by each other.
    void namesEqualWithoutCaseHashAlike() {
        int pairs = 0;
        for (char32_t u = 0; u <= 0xFFFF; ++u) {
            const QChar c{char16_t(u)};
            if (c.isSurrogate()) continue;
            const QString one(c);
            for (const char32_t other : {QChar::toLower(u), QChar::toUpper(u),
                                         QChar::toTitleCase(u), QChar::toCaseFolded(u)}) {
                const QString two = QString::fromUcs4(&other, 1);
                if (two == one || !sameName(one, two)) continue;
                ++pairs;
                QVERIFY2(ini::nameHash(one) == ini::nameHash(two),
                         qPrintable(QStringLiteral("U+%1 and U+%2")
                                        .arg(uint(u), 4, 16, QChar(u'0'))
                                        .arg(uint(other), 4, 16, QChar(u'0'))));
            }
        }
        QVERIFY(pairs > 1000); // the cased letters of the scripts Qt knows
    }

    void namesHashAlike_data() {
        QTest::addColumn<QString>("one");
        QTest::addColumn<QString>("two");
        QTest::addRow("ASCII") << "SoloMode"
                               << "solomode";
        QTest::addRow("Cyrillic") << QString::fromUtf8("ПАНЕЛЬ Ё") << QString::fromUtf8("панель ё");
        QTest::addRow("Kelvin sign") << QString::fromUtf8("\u212Aey") << "key";
        QTest::addRow("long s") << QString::fromUtf8("\u017Fection") << "SECTION";
        QTest::addRow("final sigma") << QString::fromUtf8("ς") << QString::fromUtf8("Σ");
        // A letter beyond the 16-bit plane, in a surrogate pair (Deseret).
        QTest::addRow("surrogate pair")
            << QString::fromUtf8("\U00010400") << QString::fromUtf8("\U00010428");
    }

    void namesHashAlike() {
        QFETCH(QString, one);
        QFETCH(QString, two);
        if (!sameName(one, two)) QSKIP("Qt's comparison tells these apart");
        QCOMPARE(ini::nameHash(one), ini::nameHash(two));
    }
};

QTEST_GUILESS_MAIN(IniTextTest)
#include "ini_text_test.moc"
