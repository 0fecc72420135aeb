#pragma once

#include <QString>
#include <Qt>

class QKeyEvent;

// Hotkeys are stored as Windows virtual-key codes, so sessions made on Windows keep
// working. Qt's key events are mapped onto them here.
namespace rondelia::platform {

namespace vk {
constexpr int Back = 8, Tab = 9, Clear = 12, Return = 13, Shift = 16, Control = 17, Menu = 18,
              Pause = 19, Capital = 20, Escape = 27, Space = 32, Prior = 33, Next = 34, End = 35,
              Home = 36, Left = 37, Up = 38, Right = 39, Down = 40, Snapshot = 44, Insert = 45,
              Delete = 46, LeftWin = 91, RightWin = 92, Apps = 93, Numpad0 = 96, Numpad9 = 105,
              Multiply = 106, Add = 107, Subtract = 109, Decimal = 110, Divide = 111, F1 = 112,
              F12 = 123, F24 = 135, NumLock = 144, Scroll = 145, VolumeMute = 173, VolumeDown = 174,
              VolumeUp = 175, MediaNextTrack = 176, MediaPrevTrack = 177, MediaStop = 178,
              MediaPlayPause = 179, Oem1 = 186, OemPlus = 187, OemComma = 188, OemMinus = 189,
              OemPeriod = 190, Oem2 = 191, Oem3 = 192, Oem4 = 219, Oem5 = 220, Oem6 = 221,
              Oem7 = 222, Oem102 = 226;
} // namespace vk

// The virtual-key code of a key event, 0 for a key without one. Letters and digits get
// the codes of their characters; keypad digits (Qt::KeypadModifier) 96-105. A digit key
// keeps its code with Shift held (Shift+5 is 53, whatever '%' it types), as on Windows.
// On X11 and Wayland the key's position decides where the character cannot: digit keys
// on any layout, and letter keys of non-Latin layouts (the Cyrillic key under 'F' is 70),
// again as Windows does.
int virtualKeyCode(const QKeyEvent& event); // [gui]

// The same from the event's parts; xkbScanCode says that nativeScanCode is an X keyboard
// keycode (the Linux input code plus 8), as on X11 and Wayland.
int virtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode = 0,
                   bool xkbScanCode = false);

inline bool isShift(Qt::KeyboardModifiers modifiers) {
    return modifiers.testFlag(Qt::ShiftModifier);
}
inline bool isCtrl(Qt::KeyboardModifiers modifiers) {
    return modifiers.testFlag(Qt::ControlModifier);
}

// Enter or the keypad's Enter with no modifier held: the one press with which a focused
// push button acts on Enter. With Shift, Ctrl, Alt or the logo key held it is a key like
// any other, for the window's own handler.
bool isPlainEnter(const QKeyEvent& event);

// The caption of a key that can be a hotkey: "A" to "Z", "0" to "9", "n0" to "n9" for
// the keypad digits, "F1" to "F12"; empty for every other code.
QString hotkeyCaption(int virtualKey);

} // namespace rondelia::platform
