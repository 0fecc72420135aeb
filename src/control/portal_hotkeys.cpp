/*
 * Drives the portal's GlobalShortcuts in asynchronous steps. bind records the wanted keys and,
 * unless a session is already being made, closes any old session and calls createSession;
 * sessionCreated takes the session handle from the Response, connects Activated and calls
 * sendBinding; bound records a refusal. Each request's Response is watched on its request path
 * before the call goes out, and only one request is watched at a time, so m_watched, m_creating
 * and m_failure carry the state between answers. Activated signals for the current session are
 * turned back into a key and a Shift flag through the shortcut identifier.
 */
#include "portal_hotkeys.h"

#include "key_codes.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace {

// One entry of BindShortcuts' list: an identifier and its description and wished trigger.
struct PortalShortcut {
    QString id;
    QVariantMap options;
};

// Marshals a D-Bus structure of a string and a string-to-variant dictionary, the element type of
// the list BindShortcuts takes; both operators must read and write the same fields in the same
// order.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.options;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.options;
    argument.endStructure();
    return argument;
}

} // namespace

// Lets QVariant::fromValue and qDBusRegisterMetaType take the struct; the macro specializes a Qt
// template, so it stands outside the project's namespace.
Q_DECLARE_METATYPE(PortalShortcut)

namespace rondelia::control {

namespace vk = rondelia::platform::vk;

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// A missing service means there is no portal at all; an unknown interface, method or property, or
// bad arguments, mean the portal lacks GlobalShortcuts; anything else, a timeout included, passes
// the bus's own message through.
QString reasonOf(const QDBusError& error) {
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
        return QStringLiteral("Рабочий стол не даёт клавиш программам без фокуса: "
                              "портала рабочего стола (xdg-desktop-portal) нет.");
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownProperty:
    case QDBusError::InvalidArgs:
    case QDBusError::UnknownMethod:
        return QStringLiteral("Портал этого рабочего стола не даёт клавиш программам без "
                              "фокуса (нет интерфейса GlobalShortcuts).");
    default:
        return QStringLiteral("Портал рабочего стола не ответил: %1").arg(error.message());
    }
}

// The key's name in the portal's trigger format (X key symbol names).
QString triggerKey(int virtualKey) {
    // For example 'Q' gives "q", Numpad0 + 3 gives "KP_3", and F1 + 4 gives "F5"; any other key
    // gives an empty name, which sendBinding skips.
    if (virtualKey >= 'A' && virtualKey <= 'Z') return QString(QChar(virtualKey)).toLower();
    if (virtualKey >= '0' && virtualKey <= '9') return QString(QChar(virtualKey));
    if (virtualKey >= vk::Numpad0 && virtualKey <= vk::Numpad9)
        return QStringLiteral("KP_%1").arg(virtualKey - vk::Numpad0);
    if (virtualKey >= vk::F1 && virtualKey <= vk::F24)
        return QStringLiteral("F%1").arg(virtualKey - vk::F1 + 1);
    return {};
}

} // namespace

void probeShortcutPortal(const QDBusConnection& bus, QObject* context,
                         std::function<void(const QString& reason)> answer) {
    if (!bus.isConnected()) {
        // With no bus the answer is still queued on context, so the caller always hears back later
        // rather than inside this call, and not at all once context is gone.
        QMetaObject::invokeMethod(
            context,
            [answer] {
                answer(QStringLiteral("Нет сеанса D-Bus: портал рабочего стола недоступен."));
            },
            Qt::QueuedConnection);
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    // Reads the interface's version property: any successful reply proves the interface exists,
    // and the value itself is never looked at.
    get << shortcutsInterface << QStringLiteral("version");
    // A portal being started by the bus answers within seconds; one that hangs must not
    // leave the switch waiting for ever.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(get, 10000), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [answer](QDBusPendingCallWatcher* call) {
                         // deleteLater, because the watcher is still emitting finished when this
                         // runs.
                         call->deleteLater();
                         const QDBusPendingReply<QDBusVariant> reply = *call;
                         if (reply.isError())
                             answer(reasonOf(reply.error()));
                         else
                             answer(QString());
                     });
}

PortalHotkeys::PortalHotkeys(const QDBusConnection& bus, Pressed pressed)
    : m_bus(bus), m_pressed(std::move(pressed)) {
    // Registers marshalling for the struct and its list before any BindShortcuts call needs them.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

PortalHotkeys::~PortalHotkeys() {
    unwatch();
    // Only an open session has an Activated connection to drop and a Close to send; the Close is
    // not awaited.
    if (!m_session.isEmpty()) {
        m_bus.disconnect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"),
                         this, SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        m_bus.asyncCall(QDBusMessage::createMethodCall(portalService, m_session, sessionInterface,
                                                       QStringLiteral("Close")));
    }
}

QString PortalHotkeys::shortcutId(int virtualKey, bool stops) {
    // For example key 65 with stops gives "stop-65"; parseShortcutId reverses this.
    return QStringLiteral("%1-%2").arg(stops ? u"stop" : u"start").arg(virtualKey);
}

bool PortalHotkeys::parseShortcutId(const QString& id, int& virtualKey, bool& stops) {
    const auto parts = id.split(u'-');
    if (parts.size() != 2) return false;
    if (parts[0] != u"start" && parts[0] != u"stop") return false;
    bool ok = false;
    const int code = parts[1].toInt(&ok);
    // Codes outside 1 to 255 are refused, so an identifier like "start-0" or "stop-300" is
    // ignored.
    if (!ok || code <= 0 || code > 255) return false;
    virtualKey = code;
    stops = parts[0] == u"stop";
    return true;
}

QString PortalHotkeys::requestPath(const QString& token) const {
    // The request path uses the unique bus name without its leading colon and with dots as
    // underscores: ":1.42" with token "rondelia3" gives ".../request/1_42/rondelia3".
    QString sender = m_bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

void PortalHotkeys::watchResponse(const QString& path, const char* slot) {
    // Starting a new watch drops the old one, so at most one Response connection exists.
    unwatch();
    m_watched = path;
    m_watchedSlot = slot;
    m_bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), this, slot);
}

void PortalHotkeys::unwatch() {
    if (m_watched.isEmpty()) return;
    m_bus.disconnect(portalService, m_watched, requestInterface, QStringLiteral("Response"), this,
                     m_watchedSlot);
    m_watched.clear();
}

void PortalHotkeys::bind(const std::vector<int>& keys) {
    // Nothing to do when these keys are already bound or being bound and no failure is recorded;
    // after a failure the same keys are tried again.
    if (keys == m_keys && (m_creating || !m_session.isEmpty()) && m_failure.isEmpty()) return;
    m_keys = keys;
    m_failure.clear();
    // The session being made binds the keys wanted when it is there.
    if (m_creating) return;
    // A session binds its shortcuts once; other keys take a new one.
    if (!m_session.isEmpty()) {
        // Closing the old session lets its keys go; sessionCreated connects Activated again for
        // the new session, so the old connection is dropped first.
        m_bus.disconnect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"),
                         this, SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        m_bus.asyncCall(QDBusMessage::createMethodCall(portalService, m_session, sessionInterface,
                                                       QStringLiteral("Close")));
        m_session.clear();
    }
    // An empty key list leaves no session, so no key stays bound.
    if (!m_keys.empty()) createSession();
}

void PortalHotkeys::createSession() {
    // While m_creating is set, bind only records keys; sessionCreated then binds whatever m_keys
    // holds at that moment.
    m_creating = true;
    // A fresh token per request gives each a request path of its own, so a late Response to an
    // earlier request cannot match the one now watched.
    const QString token = QStringLiteral("rondelia%1").arg(++m_tokens);
    // Watching before the call goes out means a fast Response cannot arrive unheard.
    watchResponse(requestPath(token), SLOT(sessionCreated(uint, QVariantMap, QDBusMessage)));
    QDBusMessage call = QDBusMessage::createMethodCall(
        portalService, portalPath, shortcutsInterface, QStringLiteral("CreateSession"));
    call << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("session_handle_token"), token}};
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // Only a call-level error is handled here; a successful reply only means the request was
        // taken, and its outcome arrives as a Response in sessionCreated.
        if (w->isError()) {
            m_creating = false;
            unwatch();
            m_failure = reasonOf(w->error());
        }
    });
}

bool PortalHotkeys::answers(const QDBusMessage& response) {
    if (m_watched.isEmpty() || response.path() != m_watched) return false;
    unwatch();
    return true;
}

void PortalHotkeys::sessionCreated(uint response, const QVariantMap& results,
                                   const QDBusMessage& message) {
    if (!answers(message)) return;
    m_creating = false;
    // A nonzero response keeps no session; the failure text makes a later bind with the same keys
    // try again.
    if (response != 0) {
        m_failure = QStringLiteral("Рабочий стол не открыл сеанс глобальных клавиш.");
        return;
    }
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    // The handle may arrive as an object path or as a plain string; both yield the path.
    m_session = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                     : handle.toString();
    m_bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                  SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    sendBinding();
}

void PortalHotkeys::sendBinding() {
    QList<PortalShortcut> shortcuts;
    for (const int key : m_keys) {
        const QString name = triggerKey(key);
        // Only letters, digits, keypad digits and F keys have a trigger name; other keys get no
        // shortcut.
        if (name.isEmpty()) continue;
        const QString caption = rondelia::platform::hotkeyCaption(key);
        // Each key yields two shortcuts: 'A' gives "start-65" with trigger "a" and "stop-65" with
        // "SHIFT+a"; the operator may still choose other keys.
        shortcuts.push_back({shortcutId(key, false),
                             {{QStringLiteral("description"),
                               QStringLiteral("Запуск плейеров с клавишей %1").arg(caption)},
                              {QStringLiteral("preferred_trigger"), name}}});
        shortcuts.push_back(
            {shortcutId(key, true),
             {{QStringLiteral("description"),
               QStringLiteral("Остановка плейеров с клавишей %1").arg(caption)},
              {QStringLiteral("preferred_trigger"), QStringLiteral("SHIFT+") + name}}});
    }
    const QString token = QStringLiteral("rondelia%1").arg(++m_tokens);
    watchResponse(requestPath(token), SLOT(bound(uint, QVariantMap, QDBusMessage)));
    QDBusMessage call = QDBusMessage::createMethodCall(
        portalService, portalPath, shortcutsInterface, QStringLiteral("BindShortcuts"));
    // The arguments are the session path, the shortcut list, an empty parent window identifier and
    // the options with the request token.
    call << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariant::fromValue(shortcuts)
         << QString() << QVariantMap{{QStringLiteral("handle_token"), token}};
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (!w->isError()) return;
        unwatch();
        m_failure = reasonOf(w->error());
    });
}

void PortalHotkeys::bound(uint response, const QVariantMap&, const QDBusMessage& message) {
    if (!answers(message)) return;
    // A nonzero response means the operator cancelled the desktop's request, so no keys were
    // given.
    if (response != 0)
        m_failure = QStringLiteral("Рабочий стол не дал клавиш: в его запросе нажата отмена.");
}

void PortalHotkeys::activated(const QDBusObjectPath& session, const QString& id, qulonglong,
                              const QVariantMap&) {
    // Signals naming another session are ignored, as are identifiers that do not parse.
    if (session.path() != m_session || !m_pressed) return;
    int key = 0;
    bool stops = false;
    if (!parseShortcutId(id, key, stops)) return;
    // The stop flag is reported as Shift, so the callback sees a stop shortcut the same way as
    // Shift held with the key.
    m_pressed(key, stops ? Qt::ShiftModifier : Qt::NoModifier);
}

} // namespace rondelia::control
