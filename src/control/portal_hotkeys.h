#pragma once
// The players' keys through the desktop portal's GlobalShortcuts interface, where the
// desktop (a Wayland compositor) gives keys to programs that do not have the focus only
// when the operator agrees. The portal answers later: every call here returns at once and
// the answers arrive as D-Bus signals on the GUI thread. GUI thread only.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <Qt>

#include <functional>
#include <vector>

namespace rondelia::control {

// Asks the session bus whether the desktop portal offers GlobalShortcuts, without waiting
// for the answer; `answer` gets an empty text when it does, else why not (in Russian, for
// the operator). It runs on the thread of `context`, not at all once that is gone.
void probeShortcutPortal(const QDBusConnection& bus, QObject* context,
                         std::function<void(const QString& reason)> answer);

class PortalHotkeys final : public QObject {
    Q_OBJECT
public:
    using Pressed = std::function<void(int virtualKey, Qt::KeyboardModifiers modifiers)>;

    PortalHotkeys(const QDBusConnection& bus, Pressed pressed);
    ~PortalHotkeys() override; // closes the session: the desktop lets the keys go

    // Asks for exactly `keys` (virtual-key codes): alone to start, with Shift to stop. The
    // desktop may ask the operator, who may choose other keys there.
    void bind(const std::vector<int>& keys);
    // Empty while working; why not otherwise (the desktop refused, or the session ended).
    const QString& failure() const { return m_failure; }

    // The identifier of a shortcut and back; for the portal's Activated signal.
    static QString shortcutId(int virtualKey, bool stops);
    static bool parseShortcutId(const QString& id, int& virtualKey, bool& stops);

private slots:
    // The portal's Request.Response and GlobalShortcuts.Activated signals.
    void sessionCreated(uint response, const QVariantMap& results, const QDBusMessage& message);
    void bound(uint response, const QVariantMap& results, const QDBusMessage& message);
    void activated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                   const QVariantMap& options);

private:
    void createSession();
    void sendBinding();
    // The object path of the request that a call with `token` will make, watched for its
    // Response before the call goes out, so that no answer is missed.
    QString requestPath(const QString& token) const;
    void watchResponse(const QString& path, const char* slot);
    void unwatch();
    // Whether `response` answers the request being watched, which is then no longer. An
    // answer to an earlier request can still arrive after its watch is gone, as the bus
    // queues it for this thread before the watch is dropped: taken for the request now
    // watched, it would drop that watch and lose the answer that request is waiting for.
    bool answers(const QDBusMessage& response);

    QDBusConnection m_bus;
    Pressed m_pressed;
    QString m_session; // the session's object path, once the portal made it
    bool m_creating = false;
    std::vector<int> m_keys;
    QString m_failure;
    QString m_watched; // the request path being watched
    const char* m_watchedSlot = nullptr;
    int m_tokens = 0;
};

} // namespace rondelia::control
