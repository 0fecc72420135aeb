#pragma once
// The one way in from outside the window. Every source of commands (OSC and MIDI now,
// global hotkeys later) posts the same Command here from whatever thread it runs on, and
// the command is carried out on the GUI thread, in the order it came, between other
// events, exactly as a key press would be. What the players show comes back through
// publish() and goes out to every source that gives feedback.

#include "control_command.h"
#include "control_settings.h"
#include "midi_port.h"
#include "osc_server.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace rondelia::control {

class ControlHub {
public:
    using Execute = std::function<void(const Command&)>; // [gui]

    // `execute` runs on the thread of `context` (the main window), for as long as both this
    // hub and the context exist.
    ControlHub(QObject* context, Execute execute, int playerCount);
    ~ControlHub();
    ControlHub(const ControlHub&) = delete;
    ControlHub& operator=(const ControlHub&) = delete;

    void post(const Command& command); // [any]

    // Listens as the settings say, or stops listening; restarts only when they changed.
    // Returns the system's reason when the port cannot be had; empty otherwise.
    QString applyOsc(const OscSettings& settings);                  // [gui]
    const OscSettings& oscSettings() const { return m_osc; }        // [gui]
    bool oscListening() const { return m_server.listening(); }      // [gui]
    OscCounters oscCounters() const { return m_server.counters(); } // [any]

    // Opens or closes the MIDI ports as the settings say; reopens only when the system or
    // the chosen port changed, and takes new mappings without reopening.
    MidiStartResult applyMidi(const MidiSettings& settings);            // [gui]
    const MidiSettings& midiSettings() const { return m_midiSettings; } // [gui]
    bool midiRunning() const { return m_midi.running(); }               // [gui]
    // Why the ports could not be opened the last time they were asked for.
    const MidiStartResult& midiResult() const { return m_midiResult; }    // [gui]
    bool midiChosenConnected() const { return m_midi.chosenConnected(); } // [any]
    MidiCounters midiCounters() const { return m_midi.counters(); }       // [any]
    // The next pad pressed is handed to `learned` (on the GUI thread) instead of acting;
    // an empty function stops waiting.
    using MidiLearned = std::function<void(const MidiEvent&)>;
    void learnMidi(MidiLearned learned); // [gui]

    // Whether anything listens for feedback, so that the window need not gather it.
    bool wantsFeedback() const { return m_server.listening() || m_midi.running(); } // [gui]
    void publish(const std::vector<PlayerView>& views);                             // [gui]

private:
    // Outlives the hub: the window owns it.
    QObject* m_context;
    // Shared with the commands still queued, which do nothing once the hub is gone.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    Execute m_execute;
    OscSettings m_osc;
    OscServer m_server;
    MidiSettings m_midiSettings;
    MidiStartResult m_midiResult;
    MidiLearned m_learned; // [gui]
    MidiPort m_midi;
};

} // namespace rondelia::control
