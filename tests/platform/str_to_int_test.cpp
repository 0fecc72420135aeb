/*
 * Checks StrToInt and TryStrToInt against the same two tables of text: rows that must parse, with
 * the value each gives, and rows that must be refused. Each valid row is run through both
 * functions, so the throwing and non-throwing forms are held to one grammar. Each invalid row must
 * make StrToInt throw Error with a fixed message and must leave TryStrToInt's output untouched.
 * The grammar the rows pin down is optional leading blanks, an optional sign, an optional hex
 * prefix ("$", "x", "X", "0x" or "0X"), then digits and nothing after them.
 */
#include "error.h"
#include "str_to_int.h"

#include <QTest>

#include <climits>

using rondelia::platform::Error;
using rondelia::platform::StrToInt;
using rondelia::platform::TryStrToInt;

// Data-driven QtTest class: each *_data slot fills the rows that the slot of the same name
// fetches.
class StrToIntTest : public QObject {
    Q_OBJECT

private slots:
    void valid_data();
    void valid();
    void invalid_data();
    void invalid();
};

void StrToIntTest::valid_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    QTest::addRow("zero") << "0" << 0;
    QTest::addRow("decimal") << "1000" << 1000;
    QTest::addRow("leading blanks") << "  \t12" << 12;
    QTest::addRow("plus") << "+5" << 5;
    QTest::addRow("minus") << "-5" << -5;
    // Leading zeros do not count toward the range: 19 characters still give 12.
    QTest::addRow("leading zeros") << "0000000000000000012" << 12;
    // "$" marks hexadecimal, so "$10" is 1×16 + 0 = 16.
    QTest::addRow("dollar") << "$10" << 16;
    QTest::addRow("minus dollar") << "-$10" << -16;
    // A bare "x" or "X" is a hex prefix just as "0x" is, and the hex digits take either case.
    QTest::addRow("x") << "x1F" << 31;
    QTest::addRow("X") << "X1f" << 31;
    QTest::addRow("0x") << "0x1F" << 31;
    QTest::addRow("0X") << "0X1f" << 31;
    QTest::addRow("minus 0x") << "-0x10" << -16;
    // Blanks come first, then the sign, then the prefix.
    QTest::addRow("blanks then sign then hex") << " +x10" << 16;
    QTest::addRow("largest") << "2147483647" << INT_MAX;
    QTest::addRow("least") << "-2147483648" << INT_MIN;
    QTest::addRow("hex largest positive") << "$7FFFFFFF" << INT_MAX;
    // Hex text is taken as a 32-bit pattern rather than a magnitude, so "$FFFFFFFF" gives -1 and
    // not an overflow.
    QTest::addRow("hex pattern all ones") << "$FFFFFFFF" << -1;
    QTest::addRow("hex pattern sign bit") << "$80000000" << INT_MIN;
    QTest::addRow("minus hex sign bit") << "-$80000000" << INT_MIN;
    // The sign applies to the pattern's value: "$FFFFFFFF" is -1, and negated it gives 1.
    QTest::addRow("minus hex all ones") << "-$FFFFFFFF" << 1;
    QTest::addRow("hex leading zeros") << "$00000000FF" << 255;
}

void StrToIntTest::valid() {
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(StrToInt(text), expected);
    // Seeded with a value that no row expects, so the comparison shows that success writes the
    // result.
    int value = 12345;
    QVERIFY(TryStrToInt(text, value));
    QCOMPARE(value, expected);
}

void StrToIntTest::invalid_data() {
    QTest::addColumn<QString>("text");
    QTest::addRow("empty") << "";
    QTest::addRow("blanks only") << "   ";
    // Leading blanks are skipped but trailing ones are refused.
    QTest::addRow("trailing blank") << "12 ";
    QTest::addRow("inner blank") << "1 2";
    QTest::addRow("blank after sign") << "- 5";
    QTest::addRow("sign alone") << "-";
    QTest::addRow("plus alone") << "+";
    QTest::addRow("two signs") << "+-5";
    QTest::addRow("dollar alone") << "$";
    QTest::addRow("0x alone") << "0x";
    QTest::addRow("x alone") << "x";
    QTest::addRow("two prefixes") << "0x$1";
    QTest::addRow("sign after prefix") << "0x-1";
    QTest::addRow("hex digit in decimal") << "12a";
    QTest::addRow("non-hex digit") << "$1G";
    // Decimal text has no wrap-around: one past INT_MAX fails, while hex fails only past 32 bits,
    // as "$100000000" does.
    QTest::addRow("above int range") << "2147483648";
    QTest::addRow("below int range") << "-2147483649";
    QTest::addRow("far above") << "99999999999999999999";
    QTest::addRow("hex beyond 32 bits") << "$100000000";
    QTest::addRow("exponent") << "1e3";
    QTest::addRow("fraction") << "1.0";
    QTest::addRow("word") << "abc";
    // Only ASCII digits count; other Unicode decimal digits are refused.
    QTest::addRow("Arabic-Indic digit") << QString::fromUtf8("\u0663");
    QTest::addRow("full-width digits") << QString::fromUtf8("\uFF11\uFF12");
    QTest::addRow("Cyrillic") << QString::fromUtf8("сто");
}

void StrToIntTest::invalid() {
    QFETCH(QString, text);
    try {
        StrToInt(text);
        // Reached only when StrToInt returns normally, which is itself a failure for these rows.
        QFAIL("no error raised");
    } catch (const Error& error) {
        // The message quotes the input exactly as given, blanks included.
        QCOMPARE(error.message(), "'" + text + "' is not a valid integer value");
    }
    int value = 12345;
    QVERIFY(!TryStrToInt(text, value));
    // A refused text leaves the output variable as it was.
    QCOMPARE(value, 12345);
}

// No widgets are made, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(StrToIntTest)
#include "str_to_int_test.moc"
