#include "jack_backend.h"

#include "log.h"
#include "output_list.h"
#include "sanitizer.h"

#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace rondelia::audio {
namespace {

using namespace std::chrono_literals;

constexpr const char* DeviceId = "jack";
constexpr const char* ClientName = "Rondelia";
// The mix is made this many frames at a time: the scratch is sized once, at open.
constexpr std::size_t PieceFrames = 256;

// libjack writes to standard error whenever it finds no server, and most machines run
// none: every start would say so. The failures that matter come back as our error codes.
void quietLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
    });
}

// [gui] A client of the running server, or null when there is none. Never starts one.
jack_client_t* connectClient() {
    quietLibrary();
    jack_status_t status{};
    return jack_client_open(ClientName, JackNoStartServer, &status);
}

struct ClientCloser {
    void operator()(jack_client_t* client) const { jack_client_close(client); }
};
using Client = std::unique_ptr<jack_client_t, ClientCloser>;

std::string description() {
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    if (!server || !*server || std::strcmp(server, "default") == 0) return "JACK";
    return std::string("JACK (") + server + ")";
}

// [gui] The physical playback ports (the sound card's outputs) in the server's order.
std::vector<std::string> physicalPlayback(jack_client_t* client) {
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsPhysical | JackPortIsInput);
    if (!ports) return names;
    for (const char** port = ports; *port; ++port) names.emplace_back(*port);
    jack_free(ports);
    return names;
}

int channelsFor(std::size_t physicalPorts) {
    return 2 * std::max(1, int(physicalPorts / 2));
}

class JackOutput final : public OutputStream {
public:
    JackOutput(jack_client_t* client, std::string name, RenderTarget& target)
        : m_client(client), m_name(std::move(name)), m_target(target) {}

    // [gui] The process callback has stopped when this returns, server or no server.
    ~JackOutput() override {
        if (!m_client) return;
        if (m_active) jack_deactivate(m_client);
        jack_client_close(m_client);
        // The reporter, destroyed next, says what is left to say.
    }
    JackOutput(const JackOutput&) = delete;
    JackOutput& operator=(const JackOutput&) = delete;

    std::uint64_t underflows() const override { return m_xruns.load(); } // [any]
    int sampleRate() const override { return m_rate; }                   // [any]

    // [gui] Registers `channels` ports, starts the process callback and connects the
    // ports to the physical playback ports in order. Returns one of the library's codes.
    int start(int channels) {
        m_rate = int(jack_get_sample_rate(m_client));
        for (int channel = 0; channel < channels; ++channel) {
            jack_port_t* port = jack_port_register(
                m_client, jackPortName(channels, channel).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                JackPortIsOutput | JackPortIsTerminal, 0);
            if (!port) return ErrorDriver;
            m_ports.push_back(port);
        }
        m_buffers.assign(m_ports.size(), nullptr);
        m_scratch.assign(PieceFrames * m_ports.size(), 0.0f);
        if (jack_set_process_callback(m_client, onProcess, this) != 0 ||
            jack_set_sample_rate_callback(m_client, onSampleRate, this) != 0 ||
            jack_set_xrun_callback(m_client, onXrun, this) != 0)
            return ErrorDriver;
        jack_on_info_shutdown(m_client, onShutdown, this);
        m_reporter = std::make_unique<ReportThread>("rondelia-jack", 250ms,
                                                    [this](bool last) { report(last); });
        if (jack_activate(m_client) != 0) return ErrorDriver;
        m_active = true;
        // A port the server refuses stays unconnected: the operator can still route it.
        const std::vector<std::string> physical = physicalPlayback(m_client);
        for (std::size_t i = 0; i < std::min(physical.size(), m_ports.size()); ++i)
            jack_connect(m_client, jack_port_name(m_ports[i]), physical[i].c_str());
        return ErrorOk;
    }

private:
    // [audio] Renders a piece at a time into the scratch and spreads it over the ports.
    static int onProcess(jack_nframes_t frames, void* user) noexcept {
        auto* self = static_cast<JackOutput*>(user);
        const std::size_t channels = self->m_ports.size();
        float** out = self->m_buffers.data();
        for (std::size_t c = 0; c < channels; ++c) {
            out[c] = static_cast<float*>(jack_port_get_buffer(self->m_ports[c], frames));
            sanitizerAcquire(out[c]);
        }
        self->fill(out, frames);
        for (std::size_t c = 0; c < channels; ++c) sanitizerRelease(out[c]);
        return 0;
    }

    // [audio] Silence once the device is lost: its target may be called no more.
    void fill(float** out, jack_nframes_t frames) noexcept {
        const std::size_t channels = m_ports.size();
        if (m_silenced.load(std::memory_order_acquire)) {
            for (std::size_t c = 0; c < channels; ++c) std::fill(out[c], out[c] + frames, 0.0f);
            return;
        }
        float* scratch = m_scratch.data();
        for (std::size_t offset = 0; offset < frames; offset += PieceFrames) {
            const std::size_t count = std::min<std::size_t>(PieceFrames, frames - offset);
            m_target.render(scratch, count, int(channels));
            for (std::size_t c = 0; c < channels; ++c) {
                float* port = out[c] + offset;
                for (std::size_t i = 0; i < count; ++i) port[i] = scratch[i * channels + c];
            }
        }
    }

    // [jack notification thread, or any thread of libjack's] Runs like a signal handler:
    // only a copy into fixed storage and atomics.
    static void onShutdown(jack_status_t, const char* reason, void* user) {
        auto* self = static_cast<JackOutput*>(user);
        if (reason) {
            std::strncpy(self->m_goneReason.data(), reason, self->m_goneReason.size() - 1);
        }
        self->lose(Lost::ServerGone);
    }

    // [jack notification thread] The server tells every client its rate, and again if it
    // changes: our streams were converted to the first, so anything else would play every
    // cart at the wrong speed.
    static int onSampleRate(jack_nframes_t rate, void* user) {
        auto* self = static_cast<JackOutput*>(user);
        if (int(rate) != self->m_rate) {
            self->m_newRate.store(int(rate));
            self->lose(Lost::RateChanged);
        }
        return 0;
    }

    // [jack notification thread] A period the graph missed: heard as a gap on the device.
    static int onXrun(void* user) {
        static_cast<JackOutput*>(user)->m_xruns.fetch_add(1);
        return 0;
    }

    enum class Lost { No, ServerGone, RateChanged };

    void lose(Lost why) { // [any]
        Lost none = Lost::No;
        if (!m_lost.compare_exchange_strong(none, why)) return;
        m_silenced.store(true, std::memory_order_release);
        m_target.lost();
    }

    void report(bool last) { // [report]
        if (const Lost lost = m_lost.load(); lost != Lost::No && !m_lostSaid) {
            m_lostSaid = true;
            if (lost == Lost::ServerGone)
                logLine("output " + m_name + ": the JACK server has gone away" +
                        (m_goneReason[0] ? " (" + std::string(m_goneReason.data()) + ")" : "") +
                        "; its players are silent");
            else
                logLine("output " + m_name + ": the JACK server changed its rate to " +
                        std::to_string(m_newRate.load()) + " Hz; its players are silent");
        }
        m_dropouts.report(m_name, m_xruns.load(), last);
    }

    jack_client_t* const m_client;
    const std::string m_name;
    RenderTarget& m_target;
    bool m_active = false;             // [gui]
    int m_rate = 0;                    // set before the callbacks start
    std::vector<jack_port_t*> m_ports; // set before the callbacks start
    std::vector<float*> m_buffers;     // [audio] one per port, sized before the start
    std::vector<float> m_scratch;      // [audio] PieceFrames interleaved frames
    std::atomic<bool> m_silenced{false};
    std::atomic<Lost> m_lost{Lost::No};
    std::array<char, 256> m_goneReason{}; // written before m_lost is set
    std::atomic<int> m_newRate{0};
    std::atomic<std::uint64_t> m_xruns{0};
    bool m_lostSaid = false;                  // [report]
    DropoutLines m_dropouts;                  // [report]
    std::unique_ptr<ReportThread> m_reporter; // last: stops before the rest goes
};

class JackBackend final : public Backend {
public:
    std::vector<DeviceInfo> enumerate() override { // [gui]
        const Client client(connectClient());
        if (!client) return {};
        const int channels = channelsFor(physicalPlayback(client.get()).size());
        return {DeviceInfo{
            DeviceId, description(),
            std::vector<ChannelPosition>(std::size_t(channels), ChannelPosition::Other)}};
    }

    Result<std::unique_ptr<OutputStream>> open(const DeviceInfo& device, int sampleRate,
                                               RenderTarget& target) override { // [gui]
        if (device.id != DeviceId || device.channels.empty()) return ErrorDevice;
        if (sampleRate <= 0) return ErrorFrequency;
        jack_client_t* client = connectClient();
        if (!client) return ErrorDriver;
        auto output = std::make_unique<JackOutput>(client, device.description, target);
        if (const int error = output->start(int(device.channels.size())); error != ErrorOk)
            return ErrorCode(error);
        return std::unique_ptr<OutputStream>(std::move(output));
    }
};

} // namespace

std::string jackPortName(int channels, int channel) {
    // The pair's name as the output list shows it, in the form port names take.
    const std::string pair = pairName(channels, channel / 2 + 1);
    std::string name;
    for (const char c : pair) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += char(std::tolower(static_cast<unsigned char>(c)));
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    if (!name.empty() && name.back() == '_') name.pop_back();
    return name + (channel % 2 == 0 ? "_L" : "_R");
}

std::unique_ptr<Backend> makeJackBackend() {
    return std::make_unique<JackBackend>();
}

} // namespace rondelia::audio
