/*
 * Unpacks a copy of the program, with test.wav, into a temporary folder and writes its setup.ini
 * from a SessionSetup. It then starts the program on the display with its own home, config and
 * runtime folders, and its output goes to program.log. start() polls findWindows until a window
 * whose title begins with a fixed prefix appears, and keeps it as m_window. press, close and
 * waitOtherWindow work on that window and on the process, so they need launch() or start() first.
 */
#include "program.h"

#include <fstream>
#include <sstream>
#include <thread>

#ifndef RONDELIA_DESKTOP_PROGRAM
#error "RONDELIA_DESKTOP_PROGRAM names the program's executable"
#endif

namespace rondelia::desktop {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string SessionSetup::iniText() const {
    std::ostringstream ini;
    // value is auto so numbers and strings both go through the stream; every line ends in CR LF.
    const auto line = [&ini](const std::string& key, const auto& value) {
        ini << key << "=" << value << "\r\n";
    };
    ini << "[common]\r\n";
    // panels is the player count; each player then gets a section numbered from 0, so two players
    // give [panel0] and [panel1].
    line("panels", players.size());
    line("frequency", 48000);
    line("Width", width);
    line("Height", height);
    line("Left", left);
    line("Top", top);
    line("SoloMode", soloMode);
    line("squeezed", squeezed ? 1 : 0);
    for (std::size_t i = 0; i < players.size(); ++i) {
        const PlayerSetup& p = players[i];
        ini << "\r\n[panel" << i << "]\r\n";
        line("hotkeycode", p.hotkeyCode);
        line("hotkeycaption", p.hotkeyCaption);
        line("wavlooped", p.looped ? 1 : 0);
        line("wavfile", p.file);
        line("caption", p.caption);
        line("volume", p.volume);
        // Written as 0 for every player.
        line("elapsed", 0);
        line("deviceid", p.output);
        line("crossfade", p.crossfadeMs);
    }
    return ini.str();
}

// m_dir is declared before m_folder, so its path exists when this initialiser runs.
Program::Program(const SessionSetup& setup) : m_folder(m_dir.path() / "portable") {
    const fs::path program = RONDELIA_DESKTOP_PROGRAM;
    // One level down, so that nothing beside the temporary folder (a share/rondelia there)
    // can make the copy look installed.
    fs::create_directory(m_folder);
    // copy_file without options throws filesystem_error on failure, so a missing executable or
    // test.wav ends the constructor with an exception.
    fs::copy_file(program, m_folder / "rondelia");
    fs::copy_file(program.parent_path() / "test.wav", m_folder / "test.wav");
    for (const char* sub : {"home", "runtime"}) fs::create_directory(m_dir.path() / sub);
    // The XDG runtime folder must be owned by the user with mode 0700, so the permissions of
    // others are replaced.
    fs::permissions(m_dir.path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    writeSetupIni(setup.iniText());
}

Program::~Program() {
    // The program is stopped here, before the temporary folder member is destroyed.
    m_process.reset();
}

std::string Program::readSetupIni() const {
    std::ifstream in(setupIniPath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Program::writeSetupIni(const std::string& text) const {
    std::ofstream out(setupIniPath(), std::ios::binary | std::ios::trunc);
    out << text;
}

bool Program::launch(std::string& error) {
    // Cleared so that a relaunch does not keep the previous process's window.
    m_window = 0;
    ProcessSpec spec;
    spec.argv = {(m_folder / "rondelia").string()};
    spec.workingDirectory = m_folder.string();
    spec.outputFile = m_dir.file("program.log");
    // The suite runs with the offscreen platform; the operator's program has a display.
    spec.env = environmentWith({{"QT_QPA_PLATFORM", "xcb"},
                                {"HOME", m_dir.file("home")},
                                {"XDG_CONFIG_HOME", m_dir.file("home")},
                                {"XDG_RUNTIME_DIR", m_dir.file("runtime")}});
    // Any previous Process is destroyed here, which stops that program.
    m_process = std::make_unique<Process>(spec);
    if (!m_process->started()) {
        error = "the program did not start";
        return false;
    }
    return true;
}

bool Program::start(std::string& error) {
    if (!launch(error)) return false;
    // Its window shows once the whole start-up (every stream included) is done.
    const auto deadline = Clock::now() + 60s;
    // Ends at the deadline or when the process exits; each findWindows waits up to 5 s, so the
    // last pass can run past the 60 s.
    while (Clock::now() < deadline && m_process->running()) {
        for (unsigned long w : findWindows(m_process->pid(), 5s))
            if (windowName(w).rfind("Ронделия", 0) == 0) m_window = w;
        if (m_window != 0) return true;
    }
    error = m_process->running() ? "no main window appeared" : "the program ended";
    error += "; its output:\n" + log();
    return false;
}

bool Program::running() {
    return m_process && m_process->running();
}

bool Program::press(const std::vector<std::string>& keys) {
    // No window manager gives the focus, so it is set first; keys are not pressed when focusing
    // fails.
    return focusWindow(m_window) && pressKeys(keys);
}

unsigned long Program::waitOtherWindow(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline && running()) {
        // The first window that is not the main one is returned; 0 means a time-out or an ended
        // process.
        for (unsigned long w : findWindows(pid(), 2s))
            if (w != m_window) return w;
        std::this_thread::sleep_for(50ms);
    }
    return 0;
}

std::optional<int> Program::close(std::chrono::milliseconds timeout) {
    // When the close message cannot be sent, nothing is waited for.
    if (!closeWindow(m_window)) return std::nullopt;
    return waitExit(timeout);
}

std::optional<int> Program::waitExit(std::chrono::milliseconds timeout) {
    if (!m_process) return std::nullopt;
    return m_process->waitExit(timeout);
}

std::string Program::log() const {
    std::ifstream in(m_dir.file("program.log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace rondelia::desktop
