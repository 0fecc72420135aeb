/*
 * Chooses, from Qt's platform name, how keys reach the players while another window has the focus,
 * and keeps what is held in step with the operator's switch. The constructor settles on X11 at
 * once, or starts a portal probe whose answer arrives later in portalAnswered(). apply() filters
 * and records the wanted keys, and asks X11Hotkeys or PortalHotkeys again only when the switch or
 * the set changed. Every key that comes back passes through a wrapper that logs it before the
 * caller's handler runs.
 */
#include "global_hotkeys.h"

#include "portal_hotkeys.h"
#include "x11_hotkeys.h"

#include <QDBusConnection>

#include <cstdio>

namespace rondelia::control {

namespace {

// Every key taken from another program is said on stderr: when a cart starts on air
// unasked, the log shows where the start came from.
GlobalHotkeys::Pressed logged(GlobalHotkeys::Pressed pressed) {
    // The handler is moved into the closure, so the wrapper owns it; a null handler still logs the
    // key but calls nothing.
    return [pressed = std::move(pressed)](int key, Qt::KeyboardModifiers modifiers) {
        const HotkeyVariant variant{modifiers.testFlag(Qt::ShiftModifier),
                                    modifiers.testFlag(Qt::ControlModifier)};
        std::fprintf(stderr, "rondelia: global key %s (another program has the focus)\n",
                     qPrintable(hotkeyVariantName(key, variant)));
        if (pressed) pressed(key, modifiers);
    };
}

} // namespace

GlobalHotkeys::GlobalHotkeys(const QString& platform, Pressed pressed, Changed changed)
    : m_pressed(logged(std::move(pressed))), m_changed(std::move(changed)) {
    if (platform == u"xcb" && X11Hotkeys::available()) {
        m_way = Way::X11;
    } else if (platform.startsWith(u"wayland")) {
        m_way = Way::Checking;
        m_reason = QStringLiteral("Проверяется, даёт ли рабочий стол клавиши…");
        // Until the answer comes, m_way stays Checking, so possible() is false and apply() only
        // records the wanted keys.
        probeShortcutPortal(QDBusConnection::sessionBus(), m_answers.get(),
                            [this](const QString& reason) { portalAnswered(reason); });
    } else {
        m_reason = QStringLiteral("Клавиши программе без фокуса даёт только сервер X11 или "
                                  "портал рабочего стола Wayland; здесь нет ни того, ни другого.");
    }
}

GlobalHotkeys::~GlobalHotkeys() = default;

void GlobalHotkeys::portalAnswered(const QString& reason) {
    m_way = reason.isEmpty() ? Way::Portal : Way::Unavailable;
    m_reason = reason;
    // Keys asked for while Checking were recorded but not held; clearing m_applied makes apply()
    // skip its sameness check and bind them now.
    if (m_way == Way::Portal && m_on) {
        m_applied = false;
        apply(m_on, m_keys);
    }
    if (m_changed) m_changed();
}

void GlobalHotkeys::apply(bool on, const std::vector<int>& wanted) {
    std::vector<int> keys;
    for (const int key : wanted)
        if (key != 0) keys.push_back(key);
    // Example: apply(true, {0, 65}) after apply(true, {65}) finds the same filtered list and
    // returns without asking anything; zeros never reach the grabbers.
    const bool same = m_applied && on == m_on && keys == m_keys;
    m_on = on;
    m_keys = keys;
    if (same) return;
    // Only a usable way counts as applied, so a call made after the portal answers is not taken
    // for a repeat.
    m_applied = m_way == Way::X11 || m_way == Way::Portal;
    if (!on) {
        m_x11.reset();
        m_portal.reset();
        m_held.clear();
        return;
    }
    if (m_way == Way::X11) {
        if (!m_x11) m_x11 = std::make_unique<X11Hotkeys>(m_pressed);
        // grab() reports the combinations another program already holds; they are kept for
        // heldElsewhere() and logged only when the set is new.
        m_held = m_x11->grab(m_keys);
        tellHeldOnce();
    } else if (m_way == Way::Portal) {
        if (!m_portal)
            m_portal = std::make_unique<PortalHotkeys>(QDBusConnection::sessionBus(), m_pressed);
        m_portal->bind(m_keys);
    }
}

QString GlobalHotkeys::state() const {
    if (!possible()) return m_reason;
    if (!m_on) return QStringLiteral("выключено");
    // A failure to bind at the portal is shown ahead of the plain running state.
    if (m_portal && !m_portal->failure().isEmpty()) return m_portal->failure();
    return QStringLiteral("работает");
}

void GlobalHotkeys::tellHeldOnce() {
    // Said once per set of keys, not at every re-grab: a log filled with the same line
    // hides what changed.
    if (m_held.isEmpty() || m_held == m_told) return;
    m_told = m_held;
    std::fprintf(stderr, "rondelia: keys held by another program, not global here: %s\n",
                 qPrintable(m_held.join(QStringLiteral(", "))));
}

} // namespace rondelia::control
