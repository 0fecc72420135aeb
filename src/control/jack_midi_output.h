#pragma once
// A MIDI output port of our own on a JACK server: the pads' lights go out through it.
//
// Not RtMidi's JACK output: that one frees the buffer its process callback reads before it
// closes its client, so a callback still running then reads freed memory. On a loaded
// machine that crashed 3 runs in 40 of the MIDI tests. Here the client is closed first,
// which waits for its callback, and only then does anything the callback reads go.

#include "midi_queue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct _jack_client;
struct _jack_port;

namespace rondelia::control {

class JackMidiOutput {
public:
    struct Failure {
        bool noServer = false; // no JACK server runs (none is started for us)
        std::string reason;    // the system's words otherwise
    };

    // [gui] Client `clientName` (JACK may add a number when the name is taken) with one
    // output port `portName`, on the default server, active at once. Null with `failure`
    // filled when it cannot be opened.
    static std::unique_ptr<JackMidiOutput> open(const std::string& clientName,
                                                const std::string& portName, Failure& failure);
    ~JackMidiOutput(); // [gui] the client goes, and with it every connection of the port
    JackMidiOutput(const JackMidiOutput&) = delete;
    JackMidiOutput& operator=(const JackMidiOutput&) = delete;

    // [one thread at a time] Queues a message of up to three bytes for the next cycle.
    // False when the queue is full (no server cycle for a while) or the message is longer.
    bool send(const std::uint8_t* bytes, std::size_t size);
    // [gui] Connects the port to `destination` ("client:port"). False while that port does
    // not exist.
    bool connectTo(const std::string& destination);
    // [any] How many messages found the queue full.
    std::uint64_t dropped() const { return m_dropped.load(); }

private:
    JackMidiOutput() = default;
    static int process(std::uint32_t frames, void* user); // [jack]

    // From send() to the process callback.
    MidiQueue<4096> m_queue;
    std::atomic<std::uint64_t> m_dropped{0};

    _jack_client* m_client = nullptr;
    _jack_port* m_port = nullptr;
};

} // namespace rondelia::control
