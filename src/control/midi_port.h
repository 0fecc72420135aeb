#pragma once
// The MIDI endpoint: an input port of our own that controllers connect to, optionally an
// existing port we connect to ourselves (connected again whenever it comes back), and an
// output port of our own for the pads' lights (on JACK through JackMidiOutput, not RtMidi;
// see there why). RtMidi delivers messages on its own thread
// (with JACK, the server's process thread), so its callback only copies the bytes into a
// lock-free queue and wakes our thread; that thread maps them to commands, answers
// learning, sends the lights and looks for the chosen port. Nothing here touches a player.

#include "control_command.h"
#include "control_settings.h"
#include "midi_message.h"
#include "midi_queue.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RtMidiIn;
class RtMidiOut;

namespace rondelia::control {

class JackMidiOutput;

// The names other programs see: client "Rondelia MIDI in" with port "Rondelia", client
// "Rondelia MIDI out" with port "Rondelia". Two clients because RtMidi gives each port
// object a client of its own, and distinct names because JACK renames a second client of
// the same name (and the audio output's JACK client is already called "Rondelia").
inline constexpr const char* midiPortName = "Rondelia";
inline constexpr const char* midiInClient = "Rondelia MIDI in";
inline constexpr const char* midiOutClient = "Rondelia MIDI out";

struct MidiCounters {
    std::uint64_t received = 0;   // messages of every kind
    std::uint64_t accepted = 0;   // notes and controllers that gave commands, or were learned
    std::uint64_t ignored = 0;    // anything else: other messages, releases, unmapped pads
    std::uint64_t overflowed = 0; // lost because our thread fell behind
};

enum class MidiFailure {
    None,
    NoSequencer,  // no ALSA sequencer on this machine (/dev/snd/seq)
    NoJackServer, // JACK chosen and no server runs
    Other,        // the system's reason is in the text
};

struct MidiStartResult {
    MidiFailure failure = MidiFailure::None;
    std::string reason; // the system's words, for Other
    bool ok() const { return failure == MidiFailure::None; }
};

class MidiPort {
public:
    using Post = std::function<void(const Command&)>;      // [midi]
    using Learned = std::function<void(const MidiEvent&)>; // [midi]

    // How often the chosen port is looked for while it is missing, and checked while
    // connected.
    static constexpr std::chrono::milliseconds portPollInterval{500};

    MidiPort(Post post, Learned learned, int playerCount);
    ~MidiPort();
    MidiPort(const MidiPort&) = delete;
    MidiPort& operator=(const MidiPort&) = delete;

    // Opens our ports on the settings' system and starts our thread (the chosen port is
    // connected there, now if it exists, later when it appears).
    MidiStartResult start(const MidiSettings& settings);        // [gui]
    void stop();                                                // [gui]
    bool running() const { return m_thread.joinable(); }        // [gui]
    const MidiSettings& settings() const { return m_settings; } // [gui]

    void setMappings(const std::vector<MidiMapping>& mappings); // [gui]
    // While on, the next press of a note or controller is handed to `learned` instead of
    // acting; then it goes off by itself.
    void setLearning(bool on); // [gui]

    bool chosenConnected() const { return m_chosenConnected.load(); } // [any]
    MidiCounters counters() const;                                    // [any]

    // The players' states, sent to the pads whose state changed.
    void publish(const std::vector<PlayerView>& views); // [gui]

    // The existing ports that can send to us, by their lasting names, our own left out.
    static std::vector<std::string> inputPorts(MidiSystem system, MidiStartResult& result); // [gui]

    // Called from RtMidi's thread.
    void take(const std::vector<unsigned char>& message, int source); // [rtmidi]

private:
    // From an input's RtMidi thread to ours; full: the message is lost and counted. Only
    // three-byte messages can mean anything here; longer ones are kept short so that they
    // are counted and dropped by our thread.
    using Inbox = MidiQueue<256>;

    struct Tap {
        MidiPort* port = nullptr;
        int source = 0;
    };
    struct ErrorLog;

    void run();                                               // [midi]
    void drain(Inbox& inbox);                                 // [midi]
    void handle(const std::uint8_t* bytes, std::size_t size); // [midi]
    void sendLights();                                        // [midi]
    void watchChosen();                                       // [midi]
    void wake();                                              // [any]

    Post m_post;
    Learned m_learned;
    int m_playerCount;
    MidiSettings m_settings;

    std::unique_ptr<RtMidiIn> m_in;            // our own port
    std::unique_ptr<RtMidiIn> m_chosen;        // connects to the chosen port; [midi] once started
    std::unique_ptr<RtMidiOut> m_out;          // ALSA; [midi] once started
    std::unique_ptr<JackMidiOutput> m_jackOut; // JACK, in its place; [midi] once started
    std::array<Inbox, 2> m_inboxes;            // ours, the chosen port's
    std::array<Tap, 2> m_taps;
    std::unique_ptr<ErrorLog> m_errors;
    std::atomic<bool> m_chosenConnected{false};

    int m_wake = -1; // eventfd
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_learning{false};
    std::thread m_thread;

    std::mutex m_lock; // [gui] writes, [midi] reads
    std::vector<MidiMapping> m_mappings;
    std::vector<PlayerState> m_states; // as last published
    std::vector<int> m_changed;        // players whose light is to be sent
    bool m_resendAll = false;

    std::uint64_t m_mappingsVersion = 0;             // [gui] writes under m_lock
    std::vector<MidiMapping> m_workMappings;         // [midi] copy
    std::uint64_t m_workVersion = ~std::uint64_t(0); // [midi]
    std::atomic<std::uint64_t> m_received{0};
    std::atomic<std::uint64_t> m_accepted{0};
    std::atomic<std::uint64_t> m_ignored{0};
    std::atomic<std::uint64_t> m_overflowed{0};
};

} // namespace rondelia::control
