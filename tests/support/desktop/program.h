#pragma once
// The real program, run as an operator runs it: an unpacked copy (executable, test.wav and
// a prepared setup.ini) in a folder of its own, started on the virtual display with the
// sound server that PULSE_SERVER names, driven by keys and closed through its window.

#include "display.h"
#include "fixtures.h"
#include "process.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rondelia::desktop {

// One player's section of a session file. `volume` is the fader position: 0 is full
// volume, 50 half the amplitude.
struct PlayerSetup {
    std::string file;
    std::string caption;
    int hotkeyCode = 0; // Windows virtual-key code: F1 is 112, 'A' is 65
    std::string hotkeyCaption;
    bool looped = false;
    int volume = 0;
    int output = 0; // index into the output list
    int crossfadeMs = 1000;
};

struct SessionSetup {
    int left = 10, top = 10, width = 901, height = 483;
    int soloMode = 0;
    bool squeezed = false;
    std::vector<PlayerSetup> players;
    // The text of setup.ini (CR LF lines), with `panels` and `frequency`.
    std::string iniText() const;
};

// Virtual-key code and xdotool name of F1..F12.
inline int functionKeyCode(int n) {
    return 111 + n;
}
inline std::string functionKeyName(int n) {
    return "F" + std::to_string(n);
}

class Program {
public:
    // Unpacks a copy into a new folder with `setup` as its setup.ini.
    explicit Program(const SessionSetup& setup);
    ~Program(); // kills it if it still runs
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The folder of the copy: the executable, test.wav and setup.ini.
    const std::filesystem::path& folder() const { return m_folder; }
    std::string setupIniPath() const { return (m_folder / "setup.ini").string(); }
    std::string readSetupIni() const;
    void writeSetupIni(const std::string& text) const;

    // Starts it and waits (bounded) for its main window; false with `error` set when it
    // did not come up.
    bool start(std::string& error);
    // Only starts it, for a caller that watches for the window itself.
    bool launch(std::string& error);
    bool running();
    int pid() const { return m_process ? m_process->pid() : -1; }
    unsigned long window() const { return m_window; }
    // Focuses the main window and presses the keys there.
    bool press(const std::vector<std::string>& keys);
    // A visible window of the program other than the main window (a dialog), waited for.
    unsigned long waitOtherWindow(std::chrono::milliseconds timeout);
    // Closes the main window as a window manager would and waits for the process to
    // end; its exit code, nothing when it did not end in time.
    std::optional<int> close(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    // What the program wrote on stdout and stderr.
    std::string log() const;

private:
    testing::TempDir m_dir;
    std::filesystem::path m_folder;
    std::unique_ptr<Process> m_process;
    unsigned long m_window = 0;
};

} // namespace rondelia::desktop
