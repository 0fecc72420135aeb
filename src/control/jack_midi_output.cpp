/*
 * Opens one JACK client with a single MIDI output port and feeds it through a fixed-size queue.
 * send() pushes on the caller's thread, and the process callback, which JACK runs each cycle,
 * drains the queue into the port buffer. Only open() builds an object, and the destructor closes
 * the client before the queue goes.
 */
#include "jack_midi_output.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <cerrno>

namespace rondelia::control {

std::unique_ptr<JackMidiOutput> JackMidiOutput::open(const std::string& clientName,
                                                     const std::string& portName,
                                                     Failure& failure) {
    failure = {};
    std::unique_ptr<JackMidiOutput> output(new JackMidiOutput);
    jack_status_t status{};
    // JackNoStartServer: with no server running, the open fails instead of starting one, and
    // JackServerFailed marks that case as noServer.
    output->m_client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (!output->m_client) {
        failure.noServer = (status & JackServerFailed) != 0;
        failure.reason = failure.noServer ? "JACK server not running"
                                          : "cannot open the JACK client " + clientName;
        // Returning null destroys the partial object, and its destructor closes a client that was
        // already opened.
        return nullptr;
    }
    output->m_port = jack_port_register(output->m_client, portName.c_str(),
                                        JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!output->m_port) {
        failure.reason = "cannot make the JACK MIDI port " + portName;
        return nullptr;
    }
    if (jack_set_process_callback(output->m_client, &JackMidiOutput::process, output.get()) != 0 ||
        jack_activate(output->m_client) != 0) {
        failure.reason = "cannot start the JACK client " + clientName;
        return nullptr;
    }
    return output;
}

JackMidiOutput::~JackMidiOutput() {
    // Returns once the process callback has run for the last time: only then may the queue
    // it reads go.
    if (m_client) jack_client_close(m_client);
}

bool JackMidiOutput::send(const std::uint8_t* bytes, std::size_t size) {
    // An entry holds one to three bytes, so an empty or longer message is refused without being
    // counted as dropped.
    if (size == 0 || size > 3) return false;
    if (m_queue.push(bytes, size)) return true;
    m_dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
}

bool JackMidiOutput::connectTo(const std::string& destination) {
    const int result = jack_connect(m_client, jack_port_name(m_port), destination.c_str());
    // EEXIST means the connection already exists, which counts as success.
    return result == 0 || result == EEXIST;
}

int JackMidiOutput::process(std::uint32_t frames, void* user) {
    auto* self = static_cast<JackMidiOutput*>(user);
    void* buffer = jack_port_get_buffer(self->m_port, frames);
    // The buffer is cleared every cycle, so events written in the previous cycle are not sent
    // again.
    jack_midi_clear_buffer(buffer);
    // All at the cycle's first frame, in order; what does not fit waits for the next cycle.
    self->m_queue.drain([buffer](const auto& entry) {
        return jack_midi_event_write(buffer, 0, entry.bytes.data(), entry.count) == 0;
    });
    return 0;
}

} // namespace rondelia::control
