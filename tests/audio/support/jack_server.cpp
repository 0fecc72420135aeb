#include "jack_server.h"

#include "child_programs.h"
#include "fixtures.h"
#include "sanitizer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace rondelia::testing {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void quietLibrary() {
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
}

jack_client_t* openClient(const char* clientName, const std::string& server) {
    quietLibrary();
    jack_status_t status{};
    return jack_client_open(clientName, jack_options_t(JackNoStartServer | JackServerName), &status,
                            server.c_str());
}

// JACK keeps the servers of a machine in a table of eight in shared memory, and frees the
// entry of a server that was killed only when a server of the same name starts. So the
// tests' servers take their names from a small pool (leaving room for the user's own),
// each name claimed by a lock that goes with the process that holds it, however it ends:
// killed servers never fill the table, and no two test processes share a server.
constexpr int NamePool = 6;

// [test] A lock on a free name of the pool, or -1 when every name is taken.
int claimName(std::string& name) {
    const fs::path dir = fs::temp_directory_path() / "rondelia-jack-names";
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    for (int i = 1; i <= NamePool; ++i) {
        const std::string candidate = "rondelia-test-" + std::to_string(i);
        const int fd = ::open((dir / candidate).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            name = candidate;
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

} // namespace

bool JackServer::installed() {
    return !findProgram("jackd").empty();
}

JackServer::JackServer(JackSetup setup) : m_setup(setup) {
    m_claim = claimName(m_name);
    if (m_claim < 0) {
        m_error = "every name of the tests' JACK servers is taken";
        return;
    }
    std::string pattern = (fs::temp_directory_path() / "rondelia-jack-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        m_error = std::string("cannot make a private folder: ") + std::strerror(errno);
        return;
    }
    m_dir = pattern;
    const fs::path logPath = m_dir / "jackd.log";
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Synchronous (-S): a client that is late (under a sanitizer, on a busy machine) delays
    // the period instead of being overlapped by the next one, which would mix two periods
    // in a port's buffer and break the recordings the tests compare. The server waits up to
    // its client timeout (-t) for a client's answer, for the period and for activation: the
    // default 500 ms failed a test client's activation here while six builds shared two
    // cores, so 5 s.
    m_pid = spawnProgram({"jackd", "-S", "-t", "5000", "-n", m_name, "-d", "dummy", "-r",
                          std::to_string(setup.rate), "-p", std::to_string(setup.periodFrames),
                          "-C", "0", "-P", std::to_string(setup.playbackPorts)},
                         {}, log, log);
    if (log >= 0) ::close(log);
    if (m_pid <= 0) {
        m_pid = -1;
        m_error = "cannot start jackd";
        return;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        if (jack_client_t* probe = openClient("rondelia-probe", m_name)) {
            jack_client_close(probe);
            return;
        }
        int status = 0;
        const bool exited = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
        if (exited || Clock::now() > deadline) {
            if (!exited) stopProgram(m_pid, std::chrono::milliseconds(500));
            m_pid = -1;
            m_error = std::string(exited ? "jackd exited" : "jackd did not start") +
                      "; its output:\n" + readBytes(logPath);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

JackServer::~JackServer() {
    stopProgram(m_pid, std::chrono::seconds(3));
    std::error_code ignored;
    // What a killed server leaves of its own in /dev/shm (its shared memory segments are
    // taken back by the next server that starts). Only while the name is ours.
    const std::string own = "_" + m_name + "_";
    for (const auto& entry : fs::directory_iterator("/dev/shm", ignored)) {
        const std::string file = entry.path().filename().string();
        if (m_claim >= 0 && file.rfind("jack", 0) == 0 && file.find(own) != std::string::npos)
            fs::remove(entry.path(), ignored);
    }
    if (!m_dir.empty()) fs::remove_all(m_dir, ignored);
    if (m_claim >= 0) ::close(m_claim); // last: the name is free once its server has gone
}

std::vector<std::string> JackServer::playbackPorts() const {
    std::vector<std::string> ports;
    for (int i = 1; i <= m_setup.playbackPorts; ++i)
        ports.push_back("system:playback_" + std::to_string(i));
    return ports;
}

void JackServer::useForClients() const {
    ::setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
}

void JackServer::kill(int signal) {
    if (m_pid <= 0) return;
    ::kill(m_pid, signal);
    stopProgram(m_pid, std::chrono::seconds(3)); // reaps it, or ends one that lingers
    m_pid = -1;
}

JackRecorder::JackRecorder(const std::vector<std::string>& sources, std::size_t capacityFrames) {
    std::size_t capacity = 1;
    while (capacity < capacityFrames) capacity <<= 1;
    m_mask = capacity - 1;
    m_ring.assign(capacity * std::max<std::size_t>(1, sources.size()), 0.0f);
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    m_client = openClient("recorder", server ? server : "default");
    if (!m_client) {
        m_error = "cannot connect to the JACK server";
        return;
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string name = "in_" + std::to_string(i + 1);
        jack_port_t* port =
            jack_port_register(m_client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (!port) {
            m_error = "cannot register " + name;
            return;
        }
        m_ports.push_back(port);
    }
    m_inputs.assign(m_ports.size(), nullptr);
    if (jack_set_process_callback(m_client, onProcess, this) != 0 || jack_activate(m_client) != 0) {
        m_error = "cannot activate the recorder";
        return;
    }
    m_active = true;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (jack_connect(m_client, sources[i].c_str(), jack_port_name(m_ports[i])) != 0) {
            m_error = "cannot connect from " + sources[i];
            m_active = false;
            return;
        }
    }
}

JackRecorder::~JackRecorder() {
    if (m_client) jack_client_close(m_client);
}

int JackRecorder::onProcess(jack_nframes_t frames, void* user) noexcept {
    const auto began = Clock::now();
    auto* self = static_cast<JackRecorder*>(user);
    const std::size_t channels = self->m_ports.size();
    const float** in = self->m_inputs.data();
    for (std::size_t c = 0; c < channels; ++c) {
        in[c] = static_cast<const float*>(jack_port_get_buffer(self->m_ports[c], frames));
        audio::sanitizerAcquire(in[c]);
    }
    self->take(in, frames, began);
    for (std::size_t c = 0; c < channels; ++c) audio::sanitizerRelease(in[c]);
    return 0;
}

void JackRecorder::take(const float* const* in, jack_nframes_t frames,
                        Clock::time_point began) noexcept {
    const std::size_t channels = m_ports.size();
    if (m_armed.load(std::memory_order_acquire)) {
        const float threshold = m_threshold.load();
        for (jack_nframes_t i = 0; i < frames; ++i) {
            bool loud = false;
            for (std::size_t c = 0; c < channels; ++c) loud |= std::fabs(in[c][i]) >= threshold;
            if (!loud) continue;
            m_onset.store(jack_last_frame_time(m_client) + i);
            const auto offset = std::chrono::nanoseconds(std::int64_t(i) * 1000000000 /
                                                         jack_get_sample_rate(m_client));
            m_onsetAt.store((began + offset).time_since_epoch().count());
            m_armed.store(false, std::memory_order_release);
            break;
        }
    }
    const std::uint64_t written = m_written.load(std::memory_order_relaxed);
    const std::uint64_t read = m_read.load(std::memory_order_acquire);
    if (written + frames - read > m_mask + 1) {
        m_overflows.fetch_add(frames);
        return;
    }
    for (jack_nframes_t i = 0; i < frames; ++i) {
        float* frame = &m_ring[((written + i) & m_mask) * channels];
        for (std::size_t c = 0; c < channels; ++c) frame[c] = in[c][i];
    }
    m_written.store(written + frames, std::memory_order_release);
}

std::vector<float> JackRecorder::record(std::size_t frames, std::chrono::milliseconds timeout) {
    const std::size_t channels = m_ports.size();
    // What was heard before the call is not wanted.
    std::uint64_t read = m_written.load(std::memory_order_acquire);
    m_read.store(read, std::memory_order_release);
    std::vector<float> out;
    out.reserve(frames * channels);
    const auto deadline = Clock::now() + timeout;
    while (out.size() < frames * channels) {
        const std::uint64_t written = m_written.load(std::memory_order_acquire);
        for (; read < written && out.size() < frames * channels; ++read) {
            const float* frame = &m_ring[(read & m_mask) * channels];
            out.insert(out.end(), frame, frame + channels);
        }
        m_read.store(read, std::memory_order_release);
        if (out.size() >= frames * channels) break;
        if (Clock::now() > deadline) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return out;
}

void JackRecorder::arm(float threshold) {
    m_threshold.store(threshold);
    m_armed.store(true, std::memory_order_release);
}

std::optional<JackRecorder::Onset> JackRecorder::waitForOnset(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (m_armed.load(std::memory_order_acquire)) {
        if (Clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return Onset{m_onset.load(), Clock::time_point(Clock::duration(m_onsetAt.load()))};
}

} // namespace rondelia::testing
