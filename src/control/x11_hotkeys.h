#pragma once
// The players' keys taken on the X server for the whole desktop: a passive grab on the
// root window for each key and each modifier state in which the window's key handling
// gives the key a meaning. The grabs are made on the program's own X connection, whose
// events pass here first: a grabbed key pressed while one of our windows has the focus
// goes on to that window as any key does (and acts there once, through the window's own
// key handling, a dialog's included); only a key pressed while another program has the
// focus is handed to `pressed`. GUI thread only.

#include <QAbstractNativeEventFilter>
#include <QString>
#include <QStringList>
#include <Qt>

#include <cstdint>
#include <functional>
#include <vector>

struct xcb_connection_t;

namespace rondelia::control {

class X11Hotkeys final : public QAbstractNativeEventFilter {
public:
    // Called for a grabbed key pressed while another program has the focus, with the
    // key's virtual-key code and the Shift and Ctrl it was pressed with.
    using Pressed = std::function<void(int virtualKey, Qt::KeyboardModifiers modifiers)>;

    // Whether the program runs on an X server (Qt's xcb platform).
    static bool available();

    explicit X11Hotkeys(Pressed pressed); // only when available()
    ~X11Hotkeys() override;               // releases every grab
    X11Hotkeys(const X11Hotkeys&) = delete;
    X11Hotkeys& operator=(const X11Hotkeys&) = delete;

    // Holds exactly `keys` (virtual-key codes) from now on: keys no longer listed are let
    // go, new ones taken. Returns the key combinations that another program holds, by
    // name ("F1", "Shift+F1"); those stay with it. Codes that no key of this keyboard
    // gives are left out. One round trip to the server.
    QStringList grab(const std::vector<int>& keys);
    void release();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Grab {
        std::uint8_t keycode = 0;
        std::uint16_t modifiers = 0;
        int virtualKey = 0;
    };

    struct KeyMap;
    KeyMap readKeyMap() const;
    std::uint16_t numLockMask(const KeyMap& map) const;

    Pressed m_pressed;
    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint16_t m_numLock = 0;
    std::vector<Grab> m_grabs;
};

// The modifier states (of Shift and Ctrl) in which a key is one of the players' hotkeys:
// alone it starts, with Shift or Ctrl (or both) it stops. Alt is not among them: the key
// handling gives it no meaning of its own, and the desktop's own shortcuts (Alt+Tab,
// Alt+F4, programs' menus) live there. Keypad digits count only with NumLock on and
// without Shift, where X gives them as digits.
struct HotkeyVariant {
    bool shift = false;
    bool ctrl = false;
    bool numLock = false; // only with NumLock on (keypad digits)
};
std::vector<HotkeyVariant> hotkeyVariants(int virtualKey);

// The X key symbol that a virtual-key code stands for (lower-case letters, digits, keypad
// digits, F1-F24); 0 for a code that no hotkey can have.
std::uint32_t keysymOfVirtualKey(int virtualKey);

// "F1", "Shift+A", "Ctrl+n5", "Shift+Ctrl+5".
QString hotkeyVariantName(int virtualKey, const HotkeyVariant& variant);

} // namespace rondelia::control
