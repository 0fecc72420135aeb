#pragma once
// The players' hotkeys while another program has the focus, off until the operator turns
// them on: grabbed on the X server under X11, asked of the desktop portal under Wayland,
// and where neither can give them, a reason to show instead of a switch that does
// nothing. A key that arrives this way is handed to the same key handling as a key
// pressed in the window. GUI thread only.

#include <QObject>
#include <QString>
#include <QStringList>
#include <Qt>

#include <functional>
#include <memory>
#include <vector>

namespace rondelia::control {

class X11Hotkeys;
class PortalHotkeys;

class GlobalHotkeys {
public:
    using Pressed = std::function<void(int virtualKey, Qt::KeyboardModifiers modifiers)>;
    using Changed = std::function<void()>;

    enum class Way { Checking, Unavailable, X11, Portal };

    // `platform` is Qt's platform name ("xcb", "wayland", "offscreen"). Under Wayland the
    // session bus is asked whether the portal offers global shortcuts; `changed` is called
    // when the answer came. Both callbacks run on the GUI thread.
    GlobalHotkeys(const QString& platform, Pressed pressed, Changed changed);
    ~GlobalHotkeys(); // lets every key go
    GlobalHotkeys(const GlobalHotkeys&) = delete;
    GlobalHotkeys& operator=(const GlobalHotkeys&) = delete;

    // Holds exactly `keys` (virtual-key codes, 0 for none) while `on`, none otherwise.
    // Asks the server or the desktop only when something changed.
    void apply(bool on, const std::vector<int>& keys);

    Way way() const { return m_way; }
    // Whether the switch can do anything here; reason() says why not.
    bool possible() const { return m_way == Way::X11 || m_way == Way::Portal; }
    QString reason() const { return m_reason; }
    // "работает", "выключено", or what stands in the way, for the operator.
    QString state() const;
    // The key combinations that another program held when they were last grabbed.
    const QStringList& heldElsewhere() const { return m_held; }

private:
    void portalAnswered(const QString& reason);
    void tellHeldOnce();

    Pressed m_pressed;
    Changed m_changed;
    Way m_way = Way::Unavailable;
    QString m_reason;
    bool m_on = false;
    bool m_applied = false; // m_keys is what the server or desktop holds
    std::vector<int> m_keys;
    QStringList m_held;
    QStringList m_told; // the held keys last written on stderr
    std::unique_ptr<X11Hotkeys> m_x11;
    std::unique_ptr<PortalHotkeys> m_portal;
    // Gone with this object, so that a late answer of the bus reaches nothing.
    std::unique_ptr<QObject> m_answers = std::make_unique<QObject>();
};

} // namespace rondelia::control
