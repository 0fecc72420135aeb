/*
 * Runs the MIDI side of the program. start() opens an input port and an output port of our own
 * (RtMidi, or JackMidiOutput under JACK) and, when a port was chosen, a third client that links to
 * it; a worker thread then handles every message. RtMidi's callbacks copy each message into one of
 * two inboxes and wake the thread through an eventfd. The thread decodes messages, posts commands
 * or a learned event, resends lights for players whose state publish() changed, and every
 * portPollInterval looks for the chosen port. Mappings and states cross from the GUI under m_lock
 * and are copied into working copies that only the thread reads.
 */
#include "midi_port.h"

#include "jack_midi_output.h"

#include <RtMidi.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace rondelia::control {

namespace {

// Where the ALSA sequencer lives; containers and some servers have none.
constexpr const char* sequencerDevice = "/dev/snd/seq";
// The client that connects to the chosen port, so that JACK does not rename it.
constexpr const char* linkClient = "Rondelia MIDI link";

RtMidi::Api rtApi(MidiSystem system) {
    return system == MidiSystem::Jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
}

// Our own clients are left out of port lists and never linked to, so the operator is never offered
// our own ports.
bool ours(const std::string& stableName) {
    for (const char* client : {midiInClient, midiOutClient, linkClient})
        if (stableName.rfind(std::string(client) + ":", 0) == 0) return true;
    return false;
}

} // namespace

// What RtMidi reports through its error callback, which it calls instead of throwing or
// printing once one is set. [any]
struct MidiPort::ErrorLog {
    std::mutex lock;
    std::string first; // the first error since clear(), warnings left out
    bool noServer = false;

    void clear() {
        const std::lock_guard guard(lock);
        first.clear();
        noServer = false;
    }
    // Text naming a missing JACK server sets noServer even at warning level, while only real
    // errors fill first; a JACK open failure reported as WARNING thus still yields NoJackServer.
    static void report(RtMidiError::Type type, const std::string& text, void* user) {
        auto* self = static_cast<ErrorLog*>(user);
        const std::lock_guard guard(self->lock);
        if (text.find("JACK server not running") != std::string::npos) self->noServer = true;
        if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING &&
            self->first.empty())
            self->first = text;
    }
    MidiStartResult result(MidiSystem system) {
        const std::lock_guard guard(lock);
        // NoJackServer takes precedence only under JACK; otherwise the first error decides.
        if (system == MidiSystem::Jack && noServer) return {MidiFailure::NoJackServer, first};
        if (!first.empty()) return {MidiFailure::Other, first};
        return {};
    }
};

MidiPort::MidiPort(Post post, Learned learned, int playerCount)
    : m_post(std::move(post)), m_learned(std::move(learned)), m_playerCount(playerCount),
      m_errors(std::make_unique<ErrorLog>()) {
    // Tap 0 stands for our own input port and tap 1 for the chosen port, so each input feeds its
    // own inbox.
    m_taps = {Tap{this, 0}, Tap{this, 1}};
}

MidiPort::~MidiPort() {
    stop();
}

namespace {

MidiStartResult sequencerMissing() {
    // access() checks read and write permission; a missing device, or one without permission,
    // gives NoSequencer with the device path as the text.
    if (::access(sequencerDevice, R_OK | W_OK) == 0) return {};
    return {MidiFailure::NoSequencer, sequencerDevice};
}

} // namespace

MidiStartResult MidiPort::start(const MidiSettings& settings) {
    // Restarting always stops the previous thread and ports first, so start() may be called again
    // with new settings.
    stop();
    m_settings = settings;
    if (settings.system == MidiSystem::Alsa)
        if (MidiStartResult missing = sequencerMissing(); !missing.ok()) return missing;
    // Before any port opens: a message may arrive at once, and its callback wakes us.
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake < 0) return {MidiFailure::Other, std::strerror(errno)};
    m_errors->clear();
    // Runs on RtMidi's thread and only hands the bytes to take(), which queues them and wakes the
    // worker.
    const auto callback = [](double, std::vector<unsigned char>* message, void* user) {
        const auto* tap = static_cast<const Tap*>(user);
        tap->port->take(*message, tap->source);
    };
    // Each port only once the ones before it opened: the first failure is the one to say.
    const auto opened = [&] { return m_errors->result(settings.system).ok(); };
    try {
        m_in = std::make_unique<RtMidiIn>(rtApi(settings.system), midiInClient);
        m_in->setErrorCallback(&ErrorLog::report, m_errors.get());
        m_in->setCallback(callback, &m_taps[0]);
        // Sysex, timing and active sensing are dropped before the callback, so only short channel
        // messages arrive.
        m_in->ignoreTypes(true, true, true);
        m_in->openVirtualPort(midiPortName);
        if (opened() && settings.system == MidiSystem::Jack) {
            JackMidiOutput::Failure failure;
            m_jackOut = JackMidiOutput::open(midiOutClient, midiPortName, failure);
            if (!m_jackOut)
                ErrorLog::report(failure.noServer ? RtMidiError::WARNING : RtMidiError::DRIVER_ERROR,
                                 failure.reason, m_errors.get());
        } else if (opened()) {
            m_out = std::make_unique<RtMidiOut>(rtApi(settings.system), midiOutClient);
            m_out->setErrorCallback(&ErrorLog::report, m_errors.get());
            m_out->openVirtualPort(midiPortName);
        }
        if (opened() && !settings.port.isEmpty()) {
            // The link client is only created here; watchChosen() on the thread connects it, and
            // connects it again when the device returns.
            m_chosen = std::make_unique<RtMidiIn>(rtApi(settings.system), linkClient);
            m_chosen->setErrorCallback(&ErrorLog::report, m_errors.get());
            m_chosen->setCallback(callback, &m_taps[1]);
            m_chosen->ignoreTypes(true, true, true);
        }
    } catch (const RtMidiError& error) {
        // A thrown error joins the errors reported through the callback, so the single result
        // check below covers both paths.
        ErrorLog::report(error.getType(), error.getMessage(), m_errors.get());
    }
    // On any failure every port is dropped, the eventfd is closed and no thread is started.
    if (MidiStartResult result = m_errors->result(settings.system); !result.ok()) {
        m_chosen.reset();
        m_out.reset();
        m_jackOut.reset();
        m_in.reset();
        ::close(m_wake);
        m_wake = -1;
        return result;
    }
    {
        const std::lock_guard lock(m_lock);
        m_resendAll = true; // the lights as they stand, for whoever is connected already
    }
    m_stopping = false;
    // The thread starts last, after m_stopping is cleared, so it never sees the flag left by a
    // previous stop().
    m_thread = std::thread([this] { run(); });
    return {};
}

void MidiPort::stop() {
    if (m_thread.joinable()) {
        // Setting the flag and then waking breaks run() out of poll(), even one without a timeout,
        // so join() returns.
        m_stopping = true;
        wake();
        m_thread.join();
    }
    // The inputs first: their callbacks reach into this object.
    m_chosen.reset();
    m_in.reset();
    m_out.reset();
    m_jackOut.reset();
    if (m_wake >= 0) ::close(m_wake);
    m_wake = -1;
    m_chosenConnected = false;
    m_learning = false;
    // Messages left in the inboxes belong to the stopped session and are dropped.
    for (Inbox& inbox : m_inboxes) inbox.clear();
}

void MidiPort::setMappings(const std::vector<MidiMapping>& mappings) {
    {
        const std::lock_guard lock(m_lock);
        // Unchanged mappings return early, so they do not force a full resend of the lights.
        if (mappings == m_mappings) return;
        m_mappings = mappings;
        // The version lets run() copy the list only when it changed, so message handling itself
        // needs no lock.
        ++m_mappingsVersion;
        m_resendAll = true;
    }
    if (running()) wake();
}

void MidiPort::setLearning(bool on) {
    // The thread reads and clears the flag on the next press, so one call learns one event.
    m_learning = on;
}

MidiCounters MidiPort::counters() const {
    return {m_received.load(), m_accepted.load(), m_ignored.load(), m_overflowed.load()};
}

void MidiPort::publish(const std::vector<PlayerView>& views) {
    bool changed = false;
    {
        const std::lock_guard lock(m_lock);
        // A change in the player count resets every state to Empty and marks all players for
        // resend; the loop then queues each player whose state differs from Empty.
        if (m_states.size() != views.size()) {
            m_states.assign(views.size(), PlayerState::Empty);
            m_resendAll = true;
        }
        for (std::size_t i = 0; i < views.size(); ++i) {
            if (views[i].state == m_states[i]) continue;
            m_states[i] = views[i].state;
            m_changed.push_back(int(i));
        }
        changed = m_resendAll || !m_changed.empty();
    }
    // Without a change the thread is not woken, so publish() may be called on every refresh.
    if (changed && running()) wake();
}

// Lists ports through a short-lived probe client, de-duplicated by stable name and without our
// own, and reports errors under the same ErrorLog rules as start().
std::vector<std::string> MidiPort::inputPorts(MidiSystem system, MidiStartResult& result) {
    result = {};
    if (system == MidiSystem::Alsa) {
        result = sequencerMissing();
        if (!result.ok()) return {};
    }
    ErrorLog errors;
    std::vector<std::string> names;
    try {
        RtMidiIn probe(rtApi(system), linkClient);
        probe.setErrorCallback(&ErrorLog::report, &errors);
        const unsigned count = probe.getPortCount();
        for (unsigned i = 0; i < count; ++i) {
            const std::string name = stableMidiPortName(probe.getPortName(i));
            if (!name.empty() && !ours(name) &&
                std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        }
    } catch (const RtMidiError& error) {
        ErrorLog::report(error.getType(), error.getMessage(), &errors);
    }
    result = errors.result(system);
    return names;
}

void MidiPort::take(const std::vector<unsigned char>& message, int source) {
    // A full inbox loses the message and counts it, so RtMidi's thread never waits.
    if (!m_inboxes[std::size_t(source)].push(message.data(), message.size())) {
        m_overflowed.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    wake();
}

void MidiPort::wake() {
    // Before start() or after stop() there is no eventfd, and waking does nothing.
    if (m_wake < 0) return;
    const std::uint64_t one = 1;
    // Fails only when the counter is about to overflow, and then the thread is awake anyway.
    [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
}

void MidiPort::run() {
    auto nextLook = std::chrono::steady_clock::now();
    while (!m_stopping.load()) {
        // The loop looks for the chosen port only when one is set, and at most once per
        // portPollInterval.
        if (m_chosen && std::chrono::steady_clock::now() >= nextLook) {
            watchChosen();
            nextLook = std::chrono::steady_clock::now() + portPollInterval;
        }
        {
            const std::lock_guard lock(m_lock);
            if (m_workVersion != m_mappingsVersion) {
                m_workMappings = m_mappings;
                m_workVersion = m_mappingsVersion;
            }
        }
        for (Inbox& inbox : m_inboxes) drain(inbox);
        sendLights();
        pollfd watched{m_wake, POLLIN, 0};
        // Without a chosen port the thread sleeps until it is woken; with one, poll() times out so
        // the port is looked for again.
        const int timeoutMs = m_chosen ? int(portPollInterval.count()) : -1;
        if (::poll(&watched, 1, timeoutMs) > 0) {
            std::uint64_t count = 0;
            // Reading resets the eventfd's counter, so several wakes collapse into one pass.
            [[maybe_unused]] const auto read = ::read(m_wake, &count, sizeof count);
        }
    }
}

void MidiPort::drain(Inbox& inbox) {
    inbox.drain([this](const Inbox::Entry& entry) {
        handle(entry.bytes.data(), entry.count);
        return true;
    });
}

void MidiPort::handle(const std::uint8_t* bytes, std::size_t size) {
    ++m_received;
    const auto event = decodeMidi(bytes, size);
    if (!event) {
        ++m_ignored;
        return;
    }
    // While learning, the next press goes to m_learned instead of acting; releases still go
    // through the mappings.
    if (event->press && m_learning.exchange(false)) {
        m_learned(*event);
        ++m_accepted;
        return;
    }
    const std::vector<Command> commands = midiCommands(*event, m_workMappings, m_playerCount);
    for (const Command& command : commands) m_post(command);
    // Counted after the commands are queued, so that whoever waits for the count finds them.
    ++(commands.empty() ? m_ignored : m_accepted);
}

void MidiPort::sendLights() {
    std::vector<int> players;
    std::vector<PlayerState> states;
    {
        const std::lock_guard lock(m_lock);
        if (m_resendAll) {
            players.resize(m_states.size());
            for (std::size_t i = 0; i < players.size(); ++i) players[i] = int(i);
        } else {
            // Unless everything must be resent, only the players changed since the last pass are
            // taken; the swap hands that list over without a copy.
            players.swap(m_changed);
        }
        m_resendAll = false;
        m_changed.clear();
        states = m_states;
    }
    // With no output open, the pending changes are still consumed, so they are not sent later.
    if (players.empty() || (!m_out && !m_jackOut)) return;
    for (const int player : players) {
        // Indices from before the player list shrank are skipped.
        if (player < 0 || std::size_t(player) >= states.size()) continue;
        for (const MidiMapping& mapping : m_workMappings) {
            if (mapping.player != player) continue;
            const auto message = feedbackMessage(mapping, states[std::size_t(player)]);
            if (!message) continue;
            // Under JACK the message waits in a queue for the next cycle; a full queue drops it
            // and counts it there.
            if (m_jackOut)
                m_jackOut->send(message->data(), message->size());
            else
                m_out->sendMessage(message->data(), message->size());
        }
    }
}

void MidiPort::watchChosen() {
    const std::string wanted = m_settings.port.toStdString();
    int found = -1;
    const unsigned count = m_chosen->getPortCount();
    // Ports are matched by stable name, so a device that comes back with new ALSA numbers is found
    // again.
    for (unsigned i = 0; i < count && found < 0; ++i) {
        const std::string name = stableMidiPortName(m_chosen->getPortName(i));
        if (name == wanted && !ours(name)) found = int(i);
    }
    // When the port disappears the link closes; a later look opens it again once the port is
    // listed.
    if (m_chosenConnected && found < 0) {
        m_chosen->closePort();
        m_chosenConnected = false;
    } else if (!m_chosenConnected && found >= 0) {
        m_errors->clear();
        m_chosen->openPort(unsigned(found), midiPortName);
        // Errors were cleared just before, so only this open decides; a failed open is closed and
        // tried again at the next look.
        m_chosenConnected = m_errors->result(m_settings.system).ok();
        if (!m_chosenConnected) m_chosen->closePort();
    }
}

} // namespace rondelia::control
