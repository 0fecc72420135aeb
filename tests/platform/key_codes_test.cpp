/*
 * Checks the key-mapping functions through data tables. virtualKeyCode turns a Qt key, its
 * modifiers and an optional XKB keycode into the numeric codes the rows expect. isShift and isCtrl
 * read modifier flags, and hotkeyCaption names a code. Each _data slot builds rows that the slot
 * of the same name fetches with QFETCH, so column names and types must match between the two. Rows
 * without a known position pass a zero keycode and a false flag; rows with one pass the Linux
 * input code shifted into XKB numbering.
 */
#include "key_codes.h"

#include <QKeyEvent>
#include <QTest>

#include <linux/input-event-codes.h>

namespace platform = rondelia::platform;

class KeyCodesTest : public QObject {
    Q_OBJECT

private slots:
    void codes_data();
    void codes();
    void fromKeyEvent();
    void shiftState_data();
    void shiftState();
    void captions_data();
    void captions();
};

void KeyCodesTest::codes_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<quint32>("scanCode"); // a Linux input code; 0 for none
    QTest::addColumn<int>("expected");

    // A default-constructed Qt::KeyboardModifiers holds no flag at all.
    const Qt::KeyboardModifiers none;
    const Qt::KeyboardModifiers keypad = Qt::KeypadModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    // Rows with no known key position. Letters and top-row digits give their uppercase ASCII code
    // (A 65, 0 48), keypad digits give 96 plus the digit (keypad 5 gives 101), and F1 onwards
    // gives 112 plus the number less one (F12 gives 123). Shift, Ctrl and Alt leave the code
    // alone, but the keypad flag does not: it alone separates keypad - (109) from - (189). Shifted
    // symbols map back to their key, so Key_Exclam with Shift gives 49.
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        int expected;
    } plain[] = {
        {"A", Qt::Key_A, none, 65},
        {"Z", Qt::Key_Z, none, 90},
        {"Shift+A", Qt::Key_A, shift, 65},
        {"Ctrl+Alt+A", Qt::Key_A, Qt::ControlModifier | Qt::AltModifier, 65},
        {"0", Qt::Key_0, none, 48},
        {"5", Qt::Key_5, none, 53},
        {"9", Qt::Key_9, none, 57},
        {"keypad 0", Qt::Key_0, keypad, 96},
        {"keypad 5", Qt::Key_5, keypad, 101},
        {"keypad 9", Qt::Key_9, keypad, 105},
        {"F1", Qt::Key_F1, none, 112},
        {"F12", Qt::Key_F12, none, 123},
        {"Alt+F4", Qt::Key_F4, Qt::AltModifier, 115},
        {"F13", Qt::Key_F13, none, 124},
        {"F24", Qt::Key_F24, none, 135},
        {"Esc", Qt::Key_Escape, none, 27},
        {"Shift+Esc", Qt::Key_Escape, shift, 27},
        {"Return", Qt::Key_Return, none, 13},
        {"keypad Enter", Qt::Key_Enter, keypad, 13},
        {"Space", Qt::Key_Space, none, 32},
        {"Tab", Qt::Key_Tab, none, 9},
        {"Shift+Tab", Qt::Key_Backtab, shift, 9},
        {"Backspace", Qt::Key_Backspace, none, 8},
        {"Left", Qt::Key_Left, none, 37},
        {"Up", Qt::Key_Up, none, 38},
        {"Right", Qt::Key_Right, none, 39},
        {"Down", Qt::Key_Down, none, 40},
        {"Insert", Qt::Key_Insert, none, 45},
        {"Delete", Qt::Key_Delete, none, 46},
        {"Home", Qt::Key_Home, none, 36},
        {"End", Qt::Key_End, none, 35},
        {"PageUp", Qt::Key_PageUp, none, 33},
        {"PageDown", Qt::Key_PageDown, none, 34},
        {"keypad *", Qt::Key_Asterisk, keypad, 106},
        {"keypad +", Qt::Key_Plus, keypad, 107},
        {"keypad -", Qt::Key_Minus, keypad, 109},
        {"keypad .", Qt::Key_Period, keypad, 110},
        {"keypad , (decimal comma)", Qt::Key_Comma, keypad, 110},
        {"keypad /", Qt::Key_Slash, keypad, 111},
        {"keypad 7 without NumLock", Qt::Key_Home, keypad, 36},
        {"keypad 5 without NumLock", Qt::Key_Clear, keypad, 12},
        {"keypad 0 without NumLock", Qt::Key_Insert, keypad, 45},
        {"Shift alone", Qt::Key_Shift, shift, 16},
        {"Ctrl alone", Qt::Key_Control, Qt::ControlModifier, 17},
        {"Alt alone", Qt::Key_Alt, Qt::AltModifier, 18},
        {";", Qt::Key_Semicolon, none, 186},
        {"=", Qt::Key_Equal, none, 187},
        {",", Qt::Key_Comma, none, 188},
        {"-", Qt::Key_Minus, none, 189},
        {".", Qt::Key_Period, none, 190},
        {"/", Qt::Key_Slash, none, 191},
        {"`", Qt::Key_QuoteLeft, none, 192},
        {"[", Qt::Key_BracketLeft, none, 219},
        {"\\", Qt::Key_Backslash, none, 220},
        {"]", Qt::Key_BracketRight, none, 221},
        {"'", Qt::Key_Apostrophe, none, 222},
        // Qt reports the shifted character; the key is what counts.
        {"Shift+1 (!)", Qt::Key_Exclam, shift, 49},
        {"Shift+5 (%)", Qt::Key_Percent, shift, 53},
        {"Shift+8 (*)", Qt::Key_Asterisk, shift, 56},
        {"Shift+0 ())", Qt::Key_ParenRight, shift, 48},
        {"Shift+; (:)", Qt::Key_Colon, shift, 186},
        {"Shift+= (+)", Qt::Key_Plus, shift, 187},
        {"Shift+- (_)", Qt::Key_Underscore, shift, 189},
        {"Shift+` (~)", Qt::Key_AsciiTilde, shift, 192},
        {"Shift+' (\")", Qt::Key_QuoteDbl, shift, 222},
        {"unknown", Qt::Key_unknown, none, 0},
        {"no key", 0, none, 0},
        {"Cyrillic letter, no position known", 0x424, none, 0},
    };
    // Every plain row streams 0u as its scan code, which codes() turns into XKB keycode 0 and a
    // false position flag. The u suffix matters because the column is quint32 and QTest checks
    // each streamed value's type against its column.
    for (const auto& row : plain)
        QTest::addRow("%s", row.name) << row.key << row.modifiers << 0u << row.expected;

    // With the key's place known (X11, Wayland): positions decide for digit keys and for
    // the letters of non-Latin layouts, characters for Latin letters.
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 scanCode;
        int expected;
    } placed[] = {
        {"Russian Ф under A", 0x424, none, KEY_A, 65},
        {"Russian Shift+ф under A", 0x424, shift, KEY_A, 65},
        {"Russian Х under [", 0x425, none, KEY_LEFTBRACE, 219},
        {"Russian Shift+3 (No.)", 0x2116, shift, KEY_3, 51},
        {"French & on the 1 key", Qt::Key_Ampersand, none, KEY_1, 49},
        {"French é on the 2 key", Qt::Key_Eacute, none, KEY_2, 50},
        {"French A on the Q key", Qt::Key_A, none, KEY_Q, 65},
        {"French , on the M key", Qt::Key_Comma, none, KEY_M, 188},
        {"German sharp s on the - key", Qt::Key_ssharp, none, KEY_MINUS, 189},
        {"keypad 5 keeps its code", Qt::Key_5, keypad, KEY_KP5, 101},
        {"F5 with its place", Qt::Key_F5, none, KEY_F5, 116},
    };
    // These rows pass their Linux input code, so the key's position is known. The Cyrillic Ф on
    // the A key gives 65 as if A were pressed, while the French A on the Q key still gives 65,
    // because Latin letters go by character.
    for (const auto& row : placed)
        QTest::addRow("%s", row.name) << row.key << row.modifiers << row.scanCode << row.expected;
}

void KeyCodesTest::codes() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(quint32, scanCode);
    QFETCH(int, expected);
    // XKB keycodes are Linux input codes plus 8, so KEY_A (30) becomes 38. A zero scan code stays
    // 0, so no plain row claims a position it lacks.
    const quint32 xkbKeycode = scanCode ? scanCode + 8 : 0;
    // The fourth argument says whether the keycode is a position; it is true only when a keycode
    // was given.
    QCOMPARE(platform::virtualKeyCode(key, modifiers, xkbKeycode, xkbKeycode != 0), expected);
    // A scan code of another kind is never taken for a place.
    if (scanCode && (key == 0x424 || key == 0x425 || key == 0x2116))
        QCOMPARE(platform::virtualKeyCode(key, modifiers, xkbKeycode, false), 0);
}

void KeyCodesTest::fromKeyEvent() {
    // Under the offscreen platform native codes are 0: the code comes from key() and the
    // keypad flag alone.
    const QKeyEvent keypad5(QEvent::KeyPress, Qt::Key_5, Qt::KeypadModifier, "5");
    // The keypad flag alone turns Key_5 into 101, against 53 for the top-row 5 below.
    QCOMPARE(platform::virtualKeyCode(keypad5), 101);
    const QKeyEvent digit5(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, "5");
    QCOMPARE(platform::virtualKeyCode(digit5), 53);
    const QKeyEvent shiftF5(QEvent::KeyPress, Qt::Key_F5, Qt::ShiftModifier);
    // Shift changes nothing for a function key: F5 stays 116.
    QCOMPARE(platform::virtualKeyCode(shiftF5), 116);
    // The native scan code here equals the XKB keycode that the placed row "Russian Ф under A"
    // maps to 65. The expected 0 shows that the event form does not pass it on as a position.
    const QKeyEvent cyrillic(QEvent::KeyPress, 0x424, Qt::NoModifier, KEY_A + 8, 0, 0,
                             QString::fromUtf8("ф"));
    QCOMPARE(platform::virtualKeyCode(cyrillic), 0); // offscreen codes are no places
}

// Each row pairs a modifier set with the expected isShift and isCtrl results: Alt counts as
// neither, and the keypad flag does not hide Shift.
void KeyCodesTest::shiftState_data() {
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<bool>("ctrl");
    QTest::addRow("none") << Qt::KeyboardModifiers() << false << false;
    QTest::addRow("Shift") << Qt::KeyboardModifiers(Qt::ShiftModifier) << true << false;
    QTest::addRow("Ctrl") << Qt::KeyboardModifiers(Qt::ControlModifier) << false << true;
    QTest::addRow("Ctrl+Shift") << (Qt::ControlModifier | Qt::ShiftModifier) << true << true;
    QTest::addRow("Alt is neither") << Qt::KeyboardModifiers(Qt::AltModifier) << false << false;
    QTest::addRow("keypad Shift") << (Qt::KeypadModifier | Qt::ShiftModifier) << true << false;
}

void KeyCodesTest::shiftState() {
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, shift);
    QFETCH(bool, ctrl);
    QCOMPARE(platform::isShift(modifiers), shift);
    QCOMPARE(platform::isCtrl(modifiers), ctrl);
}

// hotkeyCaption names only letters (65 to 90), top-row digits (48 to 57), keypad digits (96 to
// 105, as n0 to n9) and F1 to F12 (112 to 123). The rows one step outside each range, F13 at 124,
// an OEM code and a negative number all expect an empty caption.
void KeyCodesTest::captions_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("caption");
    QTest::addRow("A") << 65 << "A";
    QTest::addRow("M") << 77 << "M";
    QTest::addRow("Z") << 90 << "Z";
    QTest::addRow("0") << 48 << "0";
    QTest::addRow("9") << 57 << "9";
    QTest::addRow("keypad 0") << 96 << "n0";
    QTest::addRow("keypad 5") << 101 << "n5";
    QTest::addRow("keypad 9") << 105 << "n9";
    QTest::addRow("F1") << 112 << "F1";
    QTest::addRow("F4") << 115 << "F4";
    QTest::addRow("F12") << 123 << "F12";
    QTest::addRow("F13 is not offered") << 124 << "";
    QTest::addRow("Esc") << 27 << "";
    QTest::addRow("no key") << 0 << "";
    QTest::addRow("before A") << 64 << "";
    QTest::addRow("after Z") << 91 << "";
    QTest::addRow("before 0") << 47 << "";
    QTest::addRow("after 9") << 58 << "";
    QTest::addRow("keypad *") << 106 << "";
    QTest::addRow("before keypad 0") << 95 << "";
    QTest::addRow("before F1") << 111 << "";
    QTest::addRow("OEM key") << 186 << "";
    QTest::addRow("negative") << -65 << "";
}

void KeyCodesTest::captions() {
    QFETCH(int, code);
    QFETCH(QString, caption);
    QCOMPARE(platform::hotkeyCaption(code), caption);
}

QTEST_MAIN(KeyCodesTest)
#include "key_codes_test.moc"
