// What the program keeps between runs, driven as the operator drives it: closing the
// window writes setup.ini and the next start comes back the same; "Выход" writes nothing;
// a session saved and loaded through the File menu's file dialog comes back the same.

#include "e2e_fixture.h"

#include <iconv.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace rondelia::e2e {
namespace {

namespace fs = std::filesystem;
namespace rt = rondelia::testing;

constexpr int kRate = 48000;

using Ini = std::map<std::string, std::map<std::string, std::string>>;

Ini parseIni(const std::string& text) {
    Ini ini;
    std::stringstream lines(text);
    std::string section;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.front() == '[') {
            section = line.substr(1, line.find(']') - 1);
            ini[section];
            continue;
        }
        const auto eq = line.find('=');
        if (eq != std::string::npos) ini[section][line.substr(0, eq)] = line.substr(eq + 1);
    }
    return ini;
}

// Session files hold their texts in Windows-1251.
std::string windows1251(const std::string& utf8) {
    iconv_t convert = iconv_open("WINDOWS-1251", "UTF-8");
    if (convert == iconv_t(-1)) return utf8;
    std::string in = utf8, out(utf8.size(), '\0');
    char* from = in.data();
    char* to = out.data();
    std::size_t left = in.size(), room = out.size();
    const bool ok = iconv(convert, &from, &left, &to, &room) != std::size_t(-1);
    iconv_close(convert);
    out.resize(out.size() - room);
    return ok ? out : utf8;
}

// The menu bar's titles, at their places on the window: "Файл", "Вид".
constexpr int kMenuY = 10;
constexpr int kFileMenuX = 20;
constexpr int kViewMenuX = 66;

// Opens a menu of the main window by a click on its title and picks an item with the
// arrow keys (Down from the top, Up from the bottom) and Enter.
void chooseFromMenu(Program& program, int titleX, const std::vector<std::string>& keys) {
    // A menu chosen from just before may still be on its way off the screen.
    ASSERT_TRUE(waitUntil([&] { return findWindows(program.pid(), 2s).size() == 1; }, 10s));
    ASSERT_TRUE(focusWindow(program.window()));
    ASSERT_TRUE(clickAt(program.window(), titleX, kMenuY));
    // The popup is a window of its own: wait for it before pressing keys into it.
    ASSERT_NE(program.waitOtherWindow(10s), 0u) << "the menu did not open";
    std::vector<std::string> all = keys;
    all.push_back("Return");
    ASSERT_TRUE(pressKeys(all));
}

// Three players over both sinks, with every setting away from its default.
SessionSetup richSession(const rt::TempDir& files) {
    const rt::Signal tone = rt::makeTone(kRate, 2, 2 * kRate, 660.0, 0.5);
    SessionSetup setup;
    setup.left = 40;
    setup.top = 50;
    setup.width = 700;
    setup.height = 420;
    setup.soloMode = 1;
    setup.players = {
        {.file = rt::writeWav(files, "jingle.wav", tone),
         .caption = "Позывной",
         .hotkeyCode = functionKeyCode(1),
         .hotkeyCaption = "F1",
         .looped = true,
         .volume = 30,
         .output = StereoFront,
         .crossfadeMs = 2500},
        {.file = rt::writeMp3(files, "bed.mp3", tone),
         .caption = "Подложка",
         .hotkeyCode = 'A',
         .hotkeyCaption = "A",
         .volume = 0,
         .output = SurroundRear,
         .crossfadeMs = 300},
        {.file = rt::writeOgg(files, "sting.ogg", tone),
         .caption = "Отбивка",
         .hotkeyCode = functionKeyCode(3),
         .hotkeyCaption = "F3",
         .volume = 70,
         .output = SurroundCentre},
    };
    return setup;
}

// Every key of `common` and of the player sections holds what `setup` gave.
void expectSession(const Ini& ini, const SessionSetup& setup) {
    const auto& common = ini.at("common");
    EXPECT_EQ(common.at("panels"), std::to_string(setup.players.size()));
    EXPECT_EQ(common.at("Left"), std::to_string(setup.left));
    EXPECT_EQ(common.at("Top"), std::to_string(setup.top));
    EXPECT_EQ(common.at("Width"), std::to_string(setup.width));
    EXPECT_EQ(common.at("Height"), std::to_string(setup.height));
    EXPECT_EQ(common.at("SoloMode"), std::to_string(setup.soloMode));
    EXPECT_EQ(common.at("squeezed"), setup.squeezed ? "1" : "0");
    for (std::size_t i = 0; i < setup.players.size(); ++i) {
        SCOPED_TRACE("panel" + std::to_string(i));
        const PlayerSetup& p = setup.players[i];
        const auto& panel = ini.at("panel" + std::to_string(i));
        EXPECT_EQ(panel.at("wavfile"), p.file);
        EXPECT_EQ(panel.at("caption"), windows1251(p.caption));
        EXPECT_EQ(panel.at("hotkeycode"), std::to_string(p.hotkeyCode));
        EXPECT_EQ(panel.at("hotkeycaption"), p.hotkeyCaption);
        EXPECT_EQ(panel.at("wavlooped"), p.looped ? "1" : "0");
        EXPECT_EQ(panel.at("volume"), std::to_string(p.volume));
        EXPECT_EQ(panel.at("deviceid"), std::to_string(p.output));
        EXPECT_EQ(panel.at("crossfade"), std::to_string(p.crossfadeMs));
    }
}

void expectWindowAt(const Program& program, const SessionSetup& setup) {
    WindowGeometry g;
    const bool placed = waitUntil(
        [&] {
            return windowGeometry(program.window(), g) && g.x == setup.left && g.y == setup.top &&
                   g.width == setup.width && g.height == setup.height;
        },
        10s);
    EXPECT_TRUE(placed) << "window at " << g.x << "," << g.y << " " << g.width << "x" << g.height;
}

// The player with hotkey A plays on the 5.1 sink's rear pair, and stops again.
void expectHotkeyAPlaysOnRear(Program& program) {
    Recorder surround(kSurround);
    ASSERT_TRUE(surround.waitRunning());
    ASSERT_TRUE(program.press({"a"}));
    ASSERT_NE(waitForSound(surround, 2, 0, 10s), std::size_t(-1)) << "hotkey A is not heard";
    ASSERT_TRUE(program.press({"shift+a"}));
    ASSERT_NE(waitForQuiet(surround, 2, surround.frames(), 10s), std::size_t(-1));
}

class Sessions : public EndToEnd {};

TEST_F(Sessions, ClosingWritesSetupAndTheNextStartComesBackTheSame) {
    const SessionSetup setup = richSession(files());
    Program program(setup);
    start(program);
    expectWindowAt(program, setup);
    // The title is the caption alone: nothing of the toolkit's is added to it.
    EXPECT_EQ(windowName(program.window()),
              "Ронделия / Режим SOLO включен, исключая закольцованные семплы.");
    ASSERT_EQ(program.close(), 0) << program.log();
    const std::string written = program.readSetupIni();
    ASSERT_NE(written, setup.iniText()) << "closing wrote nothing";
    const Ini ini = parseIni(written);
    expectSession(ini, setup);
    EXPECT_EQ(ini.at("common").at("frequency"), "48000") << "a key the writer does not own";
    EXPECT_EQ(ini.at("recentfiles").size(), 10u);

    // The next run shows the same window and players: its hotkeys play on the same
    // outputs, and closing it again writes the very same file.
    start(program);
    expectWindowAt(program, setup);
    expectHotkeyAPlaysOnRear(program);
    ASSERT_EQ(program.close(), 0) << program.log();
    EXPECT_EQ(program.readSetupIni(), written);

    // "Выход" ends the program without writing, even after a change of view.
    start(program);
    const auto before = fs::last_write_time(program.setupIniPath());
    chooseFromMenu(program, kViewMenuX, {"Down", "Down"}); // "Сжатый"
    chooseFromMenu(program, kFileMenuX, {"Up"});           // "Выход", the last item
    EXPECT_EQ(program.waitExit(30s), 0) << program.log();
    EXPECT_EQ(program.readSetupIni(), written);
    EXPECT_EQ(fs::last_write_time(program.setupIniPath()), before);
}

TEST_F(Sessions, SessionSavedAndLoadedThroughTheFileMenuComesBackTheSame) {
    const SessionSetup saved = richSession(files());
    const std::string sessionPath = files().file("evening show.wpg");
    {
        Program program(saved);
        start(program);
        chooseFromMenu(program, kFileMenuX, {"Down", "Down"}); // "Сохранить сеанс в файл"
        answerFileDialog(program, sessionPath, {program.window()});
        ASSERT_TRUE(waitUntil([&] { return fs::exists(sessionPath); }, 10s));
        ASSERT_EQ(program.close(), 0) << program.log();
        EXPECT_EQ(parseIni(program.readSetupIni()).at("recentfiles").at("no1"), sessionPath);
    }
    std::ifstream in(sessionPath, std::ios::binary);
    const std::string sessionText{std::istreambuf_iterator<char>(in), {}};
    const Ini session = parseIni(sessionText);
    expectSession(session, saved);
    EXPECT_EQ(session.count("recentfiles"), 0u);

    // Another set-up of the same size loads it and becomes the saved one.
    SessionSetup other;
    other.left = 100;
    other.top = 120;
    other.width = 800;
    other.height = 500;
    other.players.resize(saved.players.size());
    Program program(other);
    start(program);
    expectWindowAt(program, other);
    chooseFromMenu(program, kFileMenuX, {"Down"}); // "Загрузить сеанс из файла"
    answerFileDialog(program, sessionPath, {program.window()});
    expectWindowAt(program, saved);
    expectHotkeyAPlaysOnRear(program);
    ASSERT_EQ(program.close(), 0) << program.log();
    const Ini written = parseIni(program.readSetupIni());
    expectSession(written, saved);
    EXPECT_EQ(written.at("recentfiles").at("no1"), sessionPath);
}

} // namespace
} // namespace rondelia::e2e
