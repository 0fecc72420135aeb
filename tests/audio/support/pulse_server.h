#pragma once
// A PulseAudio server of the test's own, with null sinks only, and the client tools that
// record from it. Programs are started by argv, never through a shell, and every wait is
// bounded.

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rondelia::testing {

struct NullSink {
    std::string name;
    std::string description; // may contain blanks
    std::string channelMap;  // positions spelled out: "front-left,front-right"
    int rate = 48000;        // the sink's own rate
    std::string format = "float32le";
    int channels() const; // counted from channelMap
};

// A server in a private folder (its own home, runtime and config folders and socket),
// killed by its pid when the object goes, and also when the test process dies.
class PulseServer {
public:
    // PulseAudio itself, or PipeWire with its session manager (on a session bus of its own,
    // through dbus-run-session) and its PulseAudio service.
    enum class Kind { PulseAudio, PipeWire };
    // Starts the server and waits (bounded) until it takes connections.
    explicit PulseServer(std::vector<NullSink> sinks, Kind kind = Kind::PulseAudio);
    Kind kind() const { return m_kind; }
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // The pulseaudio program is on PATH (it is a test dependency; without it tests skip).
    static bool installed();

    bool running() const { return m_pid > 0; }
    // Why it did not start, with the server's own log.
    const std::string& error() const { return m_error; }
    // "unix:<socket>"
    std::string address() const;
    // Points the clients of this process, and the programs it starts, at this server.
    void useForClients() const;
    // Unloads the module of null sink `name` through pactl.
    bool unloadSink(const std::string& name) const;

    const std::vector<NullSink>& sinks() const { return m_sinks; }

private:
    std::vector<NullSink> m_sinks;
    Kind m_kind;
    bool startPipeWire(const std::vector<std::string>& env);

    std::filesystem::path m_dir;
    std::filesystem::path m_socket;
    pid_t m_pid = -1;
    std::vector<pid_t> m_helpers; // PipeWire's other programs, stopped before m_pid
    std::string m_error;
};

struct RunResult {
    int exitCode = -1; // -1 when it did not run to its end
    bool timedOut = false;
    std::string output; // what it wrote on stdout
};

// Runs argv[0] (found on PATH) with the environment of this process, collecting stdout
// up to `maxBytes`; a program still running after `timeout` is killed.
RunResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                     std::size_t maxBytes = 1 << 20);

// `frames` frames of `sink`'s monitor in its own rate and channel map, as interleaved
// float, recorded by parec. Empty, with `error` set, when that fails.
std::vector<float> recordMonitor(const NullSink& sink, std::size_t frames,
                                 std::chrono::milliseconds timeout, std::string& error);

} // namespace rondelia::testing
