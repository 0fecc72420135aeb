#pragma once
// A JACK server of the test's own (jackd with the dummy driver, under a name no other
// process uses meanwhile) and a client of the test's own that records ports of it.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rondelia::testing {

struct JackSetup {
    int playbackPorts = 4; // the dummy card's physical playback ports
    int rate = 48000;
    int periodFrames = 128;
};

// Killed by its pid when the object goes, and also when the test process dies.
class JackServer {
public:
    // Starts the server and waits (bounded) until a client can connect to it.
    explicit JackServer(JackSetup setup = {});
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // jackd is on PATH (a test dependency; without it tests skip).
    static bool installed();

    bool running() const { return m_pid > 0; }
    // Why it did not start, with the server's own output.
    const std::string& error() const { return m_error; }
    const std::string& name() const { return m_name; }
    // The server's physical playback ports, "system:playback_1" and on.
    std::vector<std::string> playbackPorts() const;
    // Points the JACK clients of this process, and the programs it starts, at this server.
    void useForClients() const;
    // Ends the server with `signal` (SIGTERM: it says goodbye to its clients; SIGKILL: it
    // vanishes) and reaps it.
    void kill(int signal);

private:
    JackSetup m_setup;
    std::string m_name;
    std::filesystem::path m_dir;
    pid_t m_pid = -1;
    std::string m_error;
    int m_claim = -1; // the lock on m_name
};

// A client with one input port per source port, connected from it, that keeps what it
// hears in a lock-free ring (its process callback neither locks nor allocates) and can
// watch for the first loud frame.
class JackRecorder {
public:
    explicit JackRecorder(const std::vector<std::string>& sources,
                          std::size_t capacityFrames = 1 << 18);
    ~JackRecorder();
    JackRecorder(const JackRecorder&) = delete;
    JackRecorder& operator=(const JackRecorder&) = delete;

    bool ready() const { return m_active; }
    const std::string& error() const { return m_error; }
    jack_client_t* client() const { return m_client; }
    int channels() const { return int(m_ports.size()); }

    // [test] The next `frames` frames heard, interleaved in the order of the sources;
    // empty after `timeout`.
    std::vector<float> record(std::size_t frames, std::chrono::milliseconds timeout);
    // [test] From now on, watches for a frame at or above `threshold` on any port.
    void arm(float threshold);
    // [test] The first loud frame since arm(), once it is heard: its JACK frame time (the
    // start of its period, jack_last_frame_time, plus its index), and the same on the
    // steady clock (taken when this client's period began, plus the index).
    struct Onset {
        jack_nframes_t frameTime = 0;
        std::chrono::steady_clock::time_point at;
    };
    std::optional<Onset> waitForOnset(std::chrono::milliseconds timeout);
    // [test] Frames dropped because the test did not read them in time.
    std::uint64_t overflows() const { return m_overflows.load(); }

private:
    static int onProcess(jack_nframes_t frames, void* user) noexcept; // [jack]
    void take(const float* const* in, jack_nframes_t frames,
              std::chrono::steady_clock::time_point began) noexcept; // [jack]

    jack_client_t* m_client = nullptr;
    std::vector<jack_port_t*> m_ports;
    std::vector<const float*> m_inputs; // [jack] the ports' buffers in this period
    std::vector<float> m_ring;          // interleaved, a power of two frames
    std::size_t m_mask = 0;             // of frames
    alignas(64) std::atomic<std::uint64_t> m_written{0};
    alignas(64) std::atomic<std::uint64_t> m_read{0};
    std::atomic<std::uint64_t> m_overflows{0};
    std::atomic<float> m_threshold{0};
    std::atomic<bool> m_armed{false};
    std::atomic<jack_nframes_t> m_onset{0};
    std::atomic<std::chrono::steady_clock::rep> m_onsetAt{0};
    bool m_active = false;
    std::string m_error;
};

} // namespace rondelia::testing
