/*
 * Turns a Qt key event into a Windows virtual-key code by trying mappings in a fixed order: keypad
 * keys (only when the event carries KeypadModifier), named non-character keys, Latin letters by
 * their Qt value, the physical position for digit-row keys on X11 and Wayland, the US-layout
 * character, and lastly the position for any other main-block key. Each helper returns 0 for a key
 * it does not cover, so the chain falls through to the next. hotkeyCaption works on the resulting
 * codes, and isPlainEnter reads events directly.
 */
#include "key_codes.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include <linux/input-event-codes.h>

namespace rondelia::platform {

namespace {

// Keypad digits arrive as the ordinary Key_0 to Key_9, so the offset gives the keypad code:
// Qt::Key_7 becomes 96 + 7 = 103.
int keypadCode(int key) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return vk::Numpad0 + (key - Qt::Key_0);
    switch (key) {
    case Qt::Key_Asterisk:
        return vk::Multiply;
    case Qt::Key_Plus:
        return vk::Add;
    case Qt::Key_Minus:
        return vk::Subtract;
    case Qt::Key_Period:
    case Qt::Key_Comma:
        return vk::Decimal; // the keypad's decimal separator in any locale
    case Qt::Key_Slash:
        return vk::Divide;
    default:
        return 0;
    }
}

// F keys map by offset: Qt::Key_F5 gives 112 + 4 = 116, and Key_F24 ends at 135.
int namedKeyCode(int key) {
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return vk::F1 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace:
        return vk::Back;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Key_Backtab, but it is still the Tab key.
    case Qt::Key_Backtab:
        return vk::Tab;
    case Qt::Key_Clear:
        return vk::Clear;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return vk::Return;
    case Qt::Key_Shift:
        return vk::Shift;
    case Qt::Key_Control:
        return vk::Control;
    case Qt::Key_Alt:
    // AltGr counts as the Alt key, so both give Menu.
    case Qt::Key_AltGr:
        return vk::Menu;
    case Qt::Key_Pause:
        return vk::Pause;
    case Qt::Key_CapsLock:
        return vk::Capital;
    case Qt::Key_Escape:
        return vk::Escape;
    case Qt::Key_Space:
        return vk::Space;
    case Qt::Key_PageUp:
        return vk::Prior;
    case Qt::Key_PageDown:
        return vk::Next;
    case Qt::Key_End:
        return vk::End;
    case Qt::Key_Home:
        return vk::Home;
    case Qt::Key_Left:
        return vk::Left;
    case Qt::Key_Up:
        return vk::Up;
    case Qt::Key_Right:
        return vk::Right;
    case Qt::Key_Down:
        return vk::Down;
    case Qt::Key_Print:
    case Qt::Key_SysReq:
        return vk::Snapshot;
    case Qt::Key_Insert:
        return vk::Insert;
    case Qt::Key_Delete:
        return vk::Delete;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
        return vk::LeftWin;
    case Qt::Key_Super_R:
        return vk::RightWin;
    case Qt::Key_Menu:
        return vk::Apps;
    case Qt::Key_NumLock:
        return vk::NumLock;
    case Qt::Key_ScrollLock:
        return vk::Scroll;
    case Qt::Key_VolumeMute:
        return vk::VolumeMute;
    case Qt::Key_VolumeDown:
        return vk::VolumeDown;
    case Qt::Key_VolumeUp:
        return vk::VolumeUp;
    case Qt::Key_MediaNext:
        return vk::MediaNextTrack;
    case Qt::Key_MediaPrevious:
        return vk::MediaPrevTrack;
    case Qt::Key_MediaStop:
        return vk::MediaStop;
    case Qt::Key_MediaPlay:
    case Qt::Key_MediaTogglePlayPause:
        return vk::MediaPlayPause;
    default:
        return 0;
    }
}

// Character keys as the US layout places them; a shifted character counts as its key.
int characterCode(int key) {
    // For A to Z and 0 to 9, the Qt key values equal the ASCII capitals and digits, which are also
    // the virtual-key codes (Qt::Key_A is 65).
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return key;
    switch (key) {
    // The shifted symbols of the digit row give their digit, so Shift+1 typing '!' still yields
    // '1'.
    case Qt::Key_Exclam:
        return '1';
    case Qt::Key_At:
        return '2';
    case Qt::Key_NumberSign:
        return '3';
    case Qt::Key_Dollar:
        return '4';
    case Qt::Key_Percent:
        return '5';
    case Qt::Key_AsciiCircum:
        return '6';
    case Qt::Key_Ampersand:
        return '7';
    case Qt::Key_Asterisk:
        return '8';
    case Qt::Key_ParenLeft:
        return '9';
    case Qt::Key_ParenRight:
        return '0';
    case Qt::Key_Semicolon:
    case Qt::Key_Colon:
        return vk::Oem1;
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        return vk::OemPlus;
    case Qt::Key_Comma:
    case Qt::Key_Less:
        return vk::OemComma;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        return vk::OemMinus;
    case Qt::Key_Period:
    case Qt::Key_Greater:
        return vk::OemPeriod;
    case Qt::Key_Slash:
    case Qt::Key_Question:
        return vk::Oem2;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde:
        return vk::Oem3;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft:
        return vk::Oem4;
    case Qt::Key_Backslash:
    case Qt::Key_Bar:
        return vk::Oem5;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight:
        return vk::Oem6;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl:
        return vk::Oem7;
    default:
        return 0;
    }
}

// Keys of the main block by their place on the keyboard (Linux input codes).
int positionCode(quint32 xkbKeycode) {
    // X keycodes start at 8, and the unsigned subtraction below would wrap for anything smaller.
    if (xkbKeycode < 8) return 0;
    // This is static, so it is built once; a linear search over this short table is enough.
    static const struct {
        quint32 input;
        int code;
    } places[] = {
        {KEY_1, '1'},
        {KEY_2, '2'},
        {KEY_3, '3'},
        {KEY_4, '4'},
        {KEY_5, '5'},
        {KEY_6, '6'},
        {KEY_7, '7'},
        {KEY_8, '8'},
        {KEY_9, '9'},
        {KEY_0, '0'},
        {KEY_Q, 'Q'},
        {KEY_W, 'W'},
        {KEY_E, 'E'},
        {KEY_R, 'R'},
        {KEY_T, 'T'},
        {KEY_Y, 'Y'},
        {KEY_U, 'U'},
        {KEY_I, 'I'},
        {KEY_O, 'O'},
        {KEY_P, 'P'},
        {KEY_A, 'A'},
        {KEY_S, 'S'},
        {KEY_D, 'D'},
        {KEY_F, 'F'},
        {KEY_G, 'G'},
        {KEY_H, 'H'},
        {KEY_J, 'J'},
        {KEY_K, 'K'},
        {KEY_L, 'L'},
        {KEY_Z, 'Z'},
        {KEY_X, 'X'},
        {KEY_C, 'C'},
        {KEY_V, 'V'},
        {KEY_B, 'B'},
        {KEY_N, 'N'},
        {KEY_M, 'M'},
        {KEY_MINUS, vk::OemMinus},
        {KEY_EQUAL, vk::OemPlus},
        {KEY_LEFTBRACE, vk::Oem4},
        {KEY_RIGHTBRACE, vk::Oem6},
        {KEY_SEMICOLON, vk::Oem1},
        {KEY_APOSTROPHE, vk::Oem7},
        {KEY_GRAVE, vk::Oem3},
        {KEY_BACKSLASH, vk::Oem5},
        {KEY_COMMA, vk::OemComma},
        {KEY_DOT, vk::OemPeriod},
        {KEY_SLASH, vk::Oem2},
        {KEY_102ND, vk::Oem102},
    };
    // For example, X keycode 10 is input code 2, which is KEY_1, and so gives '1'.
    const quint32 input = xkbKeycode - 8;
    for (const auto& place : places)
        if (place.input == input) return place.code;
    return 0;
}

bool isDigitCode(int code) {
    return code >= '0' && code <= '9';
}

} // namespace

int virtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode,
                   bool xkbScanCode) {
    // This check comes first, or keypad 7 (Key_7) would become '7'. A keypad key without an entry
    // here, such as its Enter, falls through to the named keys.
    if (modifiers.testFlag(Qt::KeypadModifier))
        if (const int code = keypadCode(qtKey)) return code;
    if (const int code = namedKeyCode(qtKey)) return code;
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return qtKey;

    // Positions are only trusted when the scan code is known to be an X keycode; elsewhere this
    // stays 0.
    const int placed = xkbScanCode ? positionCode(nativeScanCode) : 0;
    // A digit key's position beats its character. On a layout whose digit row types symbols, the
    // key under '5' still gives 53.
    if (isDigitCode(placed)) return placed;
    // On a non-Latin layout a letter key's Qt value is no US character, so this gives 0 and the
    // position decides instead: the key under 'F' gives 70.
    if (const int code = characterCode(qtKey)) return code;
    // This is 0 when the position is unknown or not in the table.
    return placed;
}

int virtualKeyCode(const QKeyEvent& event) {
    const QString platform = QGuiApplication::platformName();
    // "xcb" is Qt's X11 platform, and Wayland platform names begin with "wayland".
    const bool xkb = platform == u"xcb" || platform.startsWith(u"wayland");
    return virtualKeyCode(event.key(), event.modifiers(), event.nativeScanCode(), xkb);
}

bool isPlainEnter(const QKeyEvent& event) {
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) return false;
    // The keypad's Enter carries KeypadModifier, which no finger holds.
    constexpr Qt::KeyboardModifiers held =
        Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    // Masking with `held` ignores KeypadModifier and any other flag no finger holds.
    return (event.modifiers() & held) == Qt::KeyboardModifiers();
}

QString hotkeyCaption(int virtualKey) {
    // Letters and digits caption as their own character: 65 gives "A".
    if ((virtualKey >= 'A' && virtualKey <= 'Z') || isDigitCode(virtualKey))
        return QString(QChar(virtualKey));
    // A keypad code captions as 'n' plus the digit: 99 gives "n3".
    if (virtualKey >= vk::Numpad0 && virtualKey <= vk::Numpad9)
        return u'n' + QString::number(virtualKey - vk::Numpad0);
    // Only F1 to F12 get a caption: 116 gives "F5", while F13 to F24 fall through to an empty
    // string.
    if (virtualKey >= vk::F1 && virtualKey <= vk::F12)
        return u'F' + QString::number(virtualKey - vk::F1 + 1);
    return {};
}

} // namespace rondelia::platform
