/*
 * Carries commands from the OSC server and the MIDI port onto the context's thread as queued
 * calls, hands a learned MIDI event to the waiting learner there, and passes player views to
 * whichever source is active. Each queued call captures the shared alive flag; the destructor
 * clears it before stopping the sources, so a call still queued when the hub is gone does nothing.
 */
#include "control_hub.h"

#include <QMetaObject>
#include <QObject>

#include <utility>

namespace rondelia::control {

ControlHub::ControlHub(QObject* context, Execute execute, int playerCount)
    : m_context(context), m_execute(std::move(execute)),
      m_server([this](const Command& command) { post(command); }, playerCount),
      m_midi([this](const Command& command) { post(command); },
             [this](const MidiEvent& event) {
                 QMetaObject::invokeMethod(
                     m_context,
                     [this, alive = m_alive, event] {
                         // A press that arrives after learning was cancelled (empty function) is
                         // dropped.
                         if (!alive->load() || !m_learned) return;
                         // Taken out first: the learner may ask to learn again.
                         const MidiLearned learned = std::exchange(m_learned, {});
                         learned(event);
                     },
                     Qt::QueuedConnection);
             },
             playerCount) {}

ControlHub::~ControlHub() {
    *m_alive = false;
    m_server.stop();
    m_midi.stop();
}

void ControlHub::post(const Command& command) {
    // Qt drops a queued call whose context is gone; the flag covers the hub itself going
    // first (the window stops taking commands when it closes).
    QMetaObject::invokeMethod(
        m_context,
        [alive = m_alive, execute = m_execute, command] {
            // The execute function is copied into the call, so it runs without touching the hub's
            // members.
            if (alive->load()) execute(command);
        },
        Qt::QueuedConnection);
}

QString ControlHub::applyOsc(const OscSettings& settings) {
    // Compared before storing: an unchanged, listening server is not restarted, while disabling
    // always stops it.
    const bool same = settings == m_osc;
    m_osc = settings;
    if (!settings.enabled) {
        m_server.stop();
        return {};
    }
    if (same && m_server.listening()) return {};
    return QString::fromStdString(m_server.start(settings));
}

MidiStartResult ControlHub::applyMidi(const MidiSettings& settings) {
    // Worked out against the previous settings before they are overwritten.
    const bool reopen = !m_midi.running() || settings.system != m_midiSettings.system ||
                        settings.port != m_midiSettings.port;
    m_midiSettings = settings;
    m_midi.setMappings(settings.mappings);
    if (!settings.enabled) {
        m_midi.stop();
        // When enabled but not reopened, the result of the last start is returned again.
        m_midiResult = {};
    } else if (reopen) {
        m_midiResult = m_midi.start(settings);
    }
    return m_midiResult;
}

void ControlHub::learnMidi(MidiLearned learned) {
    m_learned = std::move(learned);
    // Learning is switched on in the port exactly while a learner function is held.
    m_midi.setLearning(bool(m_learned));
}

void ControlHub::publish(const std::vector<PlayerView>& views) {
    if (m_server.listening()) m_server.publish(views);
    if (m_midi.running()) m_midi.publish(views);
}

} // namespace rondelia::control
