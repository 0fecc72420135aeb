#include "x11_hotkeys.h"

#include "key_codes.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <X11/keysym.h>
#include <linux/input-event-codes.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace rondelia::control {

namespace vk = rondelia::platform::vk;

namespace {

template <typename T> struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

bool isLetter(int code) {
    return code >= 'A' && code <= 'Z';
}
bool isDigit(int code) {
    return code >= '0' && code <= '9';
}
bool isKeypadDigit(int code) {
    return code >= vk::Numpad0 && code <= vk::Numpad9;
}

// Where a letter or digit key sits (Linux input code), for a keyboard whose map has no
// Latin group: the window's key handling takes such keys by their place too.
int inputCodeOf(int virtualKey) {
    static const char rows[][11] = {"1234567890", "QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    static const int firstCode[] = {KEY_1, KEY_Q, KEY_A, KEY_Z};
    for (std::size_t row = 0; row < std::size(rows); ++row)
        for (int i = 0; rows[row][i] != 0; ++i)
            if (rows[row][i] == virtualKey) return firstCode[row] + i;
    return 0;
}

} // namespace

std::uint32_t keysymOfVirtualKey(int virtualKey) {
    if (isLetter(virtualKey)) return XK_a + std::uint32_t(virtualKey - 'A');
    if (isDigit(virtualKey)) return XK_0 + std::uint32_t(virtualKey - '0');
    if (isKeypadDigit(virtualKey)) return XK_KP_0 + std::uint32_t(virtualKey - vk::Numpad0);
    if (virtualKey >= vk::F1 && virtualKey <= vk::F24)
        return XK_F1 + std::uint32_t(virtualKey - vk::F1);
    return 0;
}

std::vector<HotkeyVariant> hotkeyVariants(int virtualKey) {
    if (keysymOfVirtualKey(virtualKey) == 0) return {};
    // With NumLock on, Shift turns a keypad digit back into a cursor key (X's keypad
    // rule), which is no hotkey in the window either.
    if (isKeypadDigit(virtualKey)) return {{false, false, true}, {false, true, true}};
    return {{false, false}, {true, false}, {false, true}, {true, true}};
}

QString hotkeyVariantName(int virtualKey, const HotkeyVariant& variant) {
    QString key = rondelia::platform::hotkeyCaption(virtualKey);
    if (key.isEmpty()) key = QStringLiteral("F%1").arg(virtualKey - vk::F1 + 1);
    QString name;
    if (variant.shift) name += QStringLiteral("Shift+");
    if (variant.ctrl) name += QStringLiteral("Ctrl+");
    return name + key;
}

bool X11Hotkeys::available() {
    auto* app = qGuiApp;
    return app != nullptr && QGuiApplication::platformName() == u"xcb" &&
           app->nativeInterface<QNativeInterface::QX11Application>() != nullptr;
}

X11Hotkeys::X11Hotkeys(Pressed pressed) : m_pressed(std::move(pressed)) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    m_connection = x11->connection();
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11Hotkeys::~X11Hotkeys() {
    release();
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

// The server's keyboard map: the key symbols of every key code, read in one request.
struct X11Hotkeys::KeyMap {
    std::uint8_t minKeycode = 0;
    int count = 0;
    int perCode = 0;
    std::vector<std::uint32_t> syms;

    std::vector<std::uint8_t> keycodesOf(std::uint32_t keysym) const {
        std::vector<std::uint8_t> codes;
        for (int i = 0; i < count; ++i)
            for (int column = 0; column < perCode; ++column)
                if (syms[std::size_t(i * perCode + column)] == keysym) {
                    codes.push_back(std::uint8_t(minKeycode + i));
                    break;
                }
        return codes;
    }
};

X11Hotkeys::KeyMap X11Hotkeys::readKeyMap() const {
    KeyMap map;
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    map.minKeycode = setup->min_keycode;
    map.count = setup->max_keycode - setup->min_keycode + 1;
    XcbReply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        m_connection,
        xcb_get_keyboard_mapping(m_connection, setup->min_keycode, std::uint8_t(map.count)),
        nullptr));
    if (!reply) {
        map.count = 0;
        return map;
    }
    map.perCode = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    map.syms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    map.count = std::min(map.count, map.perCode == 0 ? 0 : int(map.syms.size()) / map.perCode);
    return map;
}

std::uint16_t X11Hotkeys::numLockMask(const KeyMap& map) const {
    const auto numLockCodes = map.keycodesOf(XK_Num_Lock);
    XcbReply<xcb_get_modifier_mapping_reply_t> mods(xcb_get_modifier_mapping_reply(
        m_connection, xcb_get_modifier_mapping(m_connection), nullptr));
    if (!mods || numLockCodes.empty()) return XCB_MOD_MASK_2; // where every X server puts it
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods.get());
    const int perModifier = mods->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t code = codes[modifier * perModifier + i];
            if (code != 0 &&
                std::find(numLockCodes.begin(), numLockCodes.end(), code) != numLockCodes.end())
                return std::uint16_t(1u << modifier);
        }
    return XCB_MOD_MASK_2;
}

QStringList X11Hotkeys::grab(const std::vector<int>& keys) {
    release();
    // Read afresh each time: a layout switch may have moved the keys since.
    const KeyMap map = readKeyMap();
    m_numLock = numLockMask(map);
    const auto mapping = [&map](int virtualKey) {
        std::vector<std::uint8_t> codes = map.keycodesOf(keysymOfVirtualKey(virtualKey));
        if (codes.empty())
            if (const int input = inputCodeOf(virtualKey)) codes.push_back(std::uint8_t(input + 8));
        // One key for one code, as the window takes one: the first in the map.
        codes.resize(std::min<std::size_t>(codes.size(), 1));
        return codes;
    };

    struct Pending {
        Grab grab;
        QString name;
        xcb_void_cookie_t cookie;
    };
    std::vector<Pending> pending;
    std::vector<int> seen;
    for (const int key : keys) {
        if (key == 0 || std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        const auto codes = mapping(key);
        if (codes.empty()) continue;
        for (const HotkeyVariant& variant : hotkeyVariants(key)) {
            std::uint16_t base = 0;
            if (variant.shift) base |= XCB_MOD_MASK_SHIFT;
            if (variant.ctrl) base |= XCB_MOD_MASK_CONTROL;
            // A passive grab matches the modifier state exactly, so the states that the
            // locks add (CapsLock, and NumLock for keys it does not change) are grabbed
            // as well.
            std::vector<std::uint16_t> states;
            if (variant.numLock)
                states = {std::uint16_t(base | m_numLock),
                          std::uint16_t(base | m_numLock | XCB_MOD_MASK_LOCK)};
            else
                states = {base, std::uint16_t(base | XCB_MOD_MASK_LOCK),
                          std::uint16_t(base | m_numLock),
                          std::uint16_t(base | m_numLock | XCB_MOD_MASK_LOCK)};
            for (const std::uint16_t state : states) {
                const Grab g{codes.front(), state, key};
                pending.push_back(
                    {g, hotkeyVariantName(key, variant),
                     xcb_grab_key_checked(m_connection, 1, m_root, state, codes.front(),
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
            }
        }
    }

    // The requests went out together; the first check waits for the server's answer to
    // all of them, the rest are answered by then.
    QStringList held;
    for (Pending& p : pending) {
        std::unique_ptr<xcb_generic_error_t, FreeDeleter<xcb_generic_error_t>> error(
            xcb_request_check(m_connection, p.cookie));
        if (!error) {
            m_grabs.push_back(p.grab);
        } else if (error->error_code == XCB_ACCESS && !held.contains(p.name)) {
            // BadAccess: another client grabbed the same key and modifiers first.
            held.push_back(p.name);
        }
    }
    return held;
}

void X11Hotkeys::release() {
    if (m_grabs.empty()) return;
    for (const Grab& g : m_grabs) xcb_ungrab_key(m_connection, g.keycode, m_root, g.modifiers);
    m_grabs.clear();
    // One round trip, so that the keys are free when this returns: another program that
    // grabs them next (or the operator who tries) is not refused by requests still queued.
    XcbReply<xcb_get_input_focus_reply_t> done(
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

bool X11Hotkeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    const auto* key = static_cast<const xcb_key_press_event_t*>(message);
    // A key for one of our own windows came by the usual way: the window handles it.
    if (key->event != m_root) return false;
    constexpr std::uint16_t relevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL |
                                       XCB_MOD_MASK_LOCK | XCB_MOD_MASK_1 | XCB_MOD_MASK_2 |
                                       XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;
    const auto match = std::find_if(m_grabs.begin(), m_grabs.end(), [&](const Grab& g) {
        return g.keycode == key->detail && g.modifiers == (key->state & relevant);
    });
    if (match == m_grabs.end()) return false;
    // While a window of ours has the focus the key is that window's. The grab's owner
    // events do not bring it there (the server reports it on the root window, as the
    // end-to-end test saw), so the event is handed on as if it had come to the focused
    // window: it acts there once, a dialog's key included.
    if (const QWindow* focus = QGuiApplication::focusWindow()) {
        auto* own = static_cast<xcb_key_press_event_t*>(message);
        own->event = xcb_window_t(focus->winId());
        own->child = XCB_NONE;
        return false;
    }
    if (type == XCB_KEY_PRESS && m_pressed) {
        Qt::KeyboardModifiers modifiers;
        if (key->state & XCB_MOD_MASK_SHIFT) modifiers |= Qt::ShiftModifier;
        if (key->state & XCB_MOD_MASK_CONTROL) modifiers |= Qt::ControlModifier;
        m_pressed(match->virtualKey, modifiers);
    }
    return true;
}

} // namespace rondelia::control
