#include "control_hub.h"

#include <QMetaObject>
#include <QObject>

namespace rondelia::control {

ControlHub::ControlHub(QObject* context, Execute execute, int playerCount)
    : m_context(context), m_execute(std::move(execute)),
      m_server([this](const Command& command) { post(command); }, playerCount) {}

ControlHub::~ControlHub() {
    *m_alive = false;
    m_server.stop();
}

void ControlHub::post(const Command& command) {
    // Qt drops a queued call whose context is gone; the flag covers the hub itself going
    // first (the window stops taking commands when it closes).
    QMetaObject::invokeMethod(
        m_context,
        [alive = m_alive, execute = m_execute, command] {
            if (alive->load()) execute(command);
        },
        Qt::QueuedConnection);
}

QString ControlHub::applyOsc(const OscSettings& settings) {
    const bool same = settings == m_osc;
    m_osc = settings;
    if (!settings.enabled) {
        m_server.stop();
        return {};
    }
    if (same && m_server.listening()) return {};
    return QString::fromStdString(m_server.start(settings));
}

void ControlHub::publish(const std::vector<PlayerView>& views) {
    m_server.publish(views);
}

} // namespace rondelia::control
