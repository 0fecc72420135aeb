// Pictures of the main window in its full and its compact view, as a newcomer's first
// session shows it: eight labelled players on F1 to F8, two of them playing. They are kept
// in the build tree (their paths are printed) for a look by eye. The "Пульт" dialog's
// picture is the README's own: it is written into docs/screenshots as well.

#include "e2e_fixture.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rondelia::e2e {
namespace {

namespace fs = std::filesystem;
namespace rt = rondelia::testing;

constexpr int kRate = 48000;

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Width and height from a PNG's header.
bool pngSize(const std::string& bytes, int& width, int& height) {
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return false;
    const auto be32 = [&](std::size_t at) {
        return (int(std::uint8_t(bytes[at])) << 24) | (int(std::uint8_t(bytes[at + 1])) << 16) |
               (int(std::uint8_t(bytes[at + 2])) << 8) | int(std::uint8_t(bytes[at + 3]));
    };
    width = be32(16);
    height = be32(20);
    return true;
}

// Shoots until two pictures in a row agree and differ from `unlike`: the window has
// painted whatever it was asked to show.
std::string settledShot(unsigned long window, const std::string& path, const std::string& unlike) {
    std::string last, error;
    waitUntil(
        [&] {
            if (!screenshot(window, path, error)) return false;
            const std::string shot = readBytes(path);
            const bool settled = shot == last && shot != unlike;
            last = shot;
            return settled;
        },
        20s);
    return last;
}

class Screenshots : public EndToEnd {};

TEST_F(Screenshots, MainWindowInFullAndCompactView) {
    // Deep enough that the players' short file names show only this part of the path.
    const fs::path carts = files().path() / "home" / "operator" / "studio-a" / "carts";
    fs::create_directories(carts);
    const struct {
        const char* label;
        const char* file;
        int seconds;
        bool looped;
        int volume;
        int output;
    } demo[] = {
        {"Позывной", "station-id.wav", 4, false, 0, StereoFront},
        {"Заставка новостей", "news-intro.wav", 7, false, 0, StereoFront},
        {"Подложка", "news-bed.wav", 20, true, 30, StereoFront},
        {"Погода", "weather.wav", 6, false, 0, SurroundFront},
        {"Отбивка", "sting.wav", 2, false, 10, StereoFront},
        {"Реклама", "ad-break.wav", 15, false, 0, SurroundRear},
        {"Аплодисменты", "applause.wav", 5, false, 20, SurroundFront},
        {"Финал эфира", "sign-off.wav", 12, false, 0, StereoFront},
    };
    SessionSetup setup;
    setup.left = 20;
    setup.top = 20;
    setup.width = 901;
    setup.height = 340;
    for (std::size_t i = 0; i < std::size(demo); ++i) {
        const auto& d = demo[i];
        const rt::Signal tone =
            rt::makeTone(kRate / 2, 1, std::int64_t(d.seconds) * kRate / 2, 330.0 + 55.0 * i, 0.3);
        const std::string path = rt::writeWav(files(), "cart.wav", tone);
        fs::rename(path, carts / d.file);
        setup.players.push_back({.file = (carts / d.file).string(),
                                 .caption = d.label,
                                 .hotkeyCode = functionKeyCode(int(i) + 1),
                                 .hotkeyCaption = functionKeyName(int(i) + 1),
                                 .looped = d.looped,
                                 .volume = d.volume,
                                 .output = d.output});
    }
    Program program(setup);
    start(program);
    // Two players on air: their lights turn yellow and their counters run.
    Recorder stereo(kStereo);
    ASSERT_TRUE(stereo.waitRunning());
    ASSERT_TRUE(program.press({"F3", "F8"}));
    ASSERT_NE(waitForSound(stereo, 0, 0, 10s), std::size_t(-1));
    ASSERT_TRUE(rt::runProgram({"xdotool", "mousemove", "1270", "1010"}, 10s).exitCode == 0);

    const fs::path artefacts = RONDELIA_E2E_ARTEFACTS;
    fs::create_directories(artefacts);
    const std::string fullPath = (artefacts / "full.png").string();
    const std::string compactPath = (artefacts / "compact.png").string();
    const std::string full = settledShot(program.window(), fullPath, {});

    // View menu, second item: the compact view.
    ASSERT_TRUE(clickAt(program.window(), 66, 10));
    ASSERT_NE(program.waitOtherWindow(10s), 0u) << "the View menu did not open";
    ASSERT_TRUE(pressKeys({"Down", "Down", "Return"}));
    ASSERT_TRUE(rt::runProgram({"xdotool", "mousemove", "1270", "1010"}, 10s).exitCode == 0);
    const std::string compact = settledShot(program.window(), compactPath, full);
    std::cout << "screenshots: " << fullPath << " " << compactPath << std::endl;
    RecordProperty("full_view", fullPath);
    RecordProperty("compact_view", compactPath);

    int width = 0, height = 0;
    ASSERT_TRUE(pngSize(full, width, height)) << "not a picture: " << fullPath;
    EXPECT_EQ(width, setup.width);
    EXPECT_EQ(height, setup.height);
    ASSERT_TRUE(pngSize(compact, width, height)) << "not a picture: " << compactPath;
    EXPECT_EQ(width, setup.width);
    // A window with players painted compresses far worse than an empty one.
    EXPECT_GT(full.size(), 8000u);
    EXPECT_GT(compact.size(), 8000u);
    EXPECT_NE(full, compact) << "the view did not change";

    ASSERT_TRUE(program.press({"shift+Escape"}));
    ASSERT_EQ(program.close(), 0) << program.log();
    EXPECT_NE(program.readSetupIni().find("squeezed=1"), std::string::npos)
        << "the compact view was not kept";
}

// A UDP port that nothing listens on now, for the OSC part of the picture: the default
// one where it is free, so that the picture stays the same from run to run.
int freeUdpPort(int wanted = 8010) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(wanted));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        ::close(fd);
        return wanted;
    }
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The middle of the menu bar item drawn highlighted, from a row of pixels above its text
// (the bar's own grey is light, the highlight darker); -1 when none is.
int highlightedMenuItem(unsigned long window) {
    WindowGeometry bar{0, 3, 600, 1};
    std::vector<unsigned char> row;
    if (!grabGrey(window, bar, row)) return -1;
    int best = -1, bestLength = 0;
    for (int x = 0; x < int(row.size());) {
        int end = x;
        while (end < int(row.size()) && row[std::size_t(end)] < 200) ++end;
        if (end - x > bestLength) best = (x + end) / 2, bestLength = end - x;
        x = end + 1;
    }
    return bestLength >= 10 ? best : -1;
}

TEST_F(Screenshots, RemoteControlDialog) {
    SessionSetup setup;
    for (int i = 1; i <= 4; ++i)
        setup.players.push_back({.file = "",
                                 .caption = "Плейер " + std::to_string(i),
                                 .hotkeyCode = functionKeyCode(i),
                                 .hotkeyCaption = functionKeyName(i)});
    Program program(setup);
    const int port = freeUdpPort();
    ASSERT_NE(port, 0);
    {
        std::ofstream ini(program.folder() / "control.ini", std::ios::binary);
        ini << "[osc]\r\nenabled=1\r\nport=" << port << "\r\n[hotkeys]\r\nglobal=1\r\n";
    }
    start(program);

    // The menu bar's last item: the File menu opened, Left wraps round to it and
    // highlights it; a click there opens it (Enter would go to the players' hotkeys).
    ASSERT_TRUE(clickAt(program.window(), 20, 10));
    ASSERT_NE(program.waitOtherWindow(10s), 0u) << "the File menu did not open";
    ASSERT_TRUE(pressKeys({"Left"}));
    int itemCentre = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            itemCentre = highlightedMenuItem(program.window());
            return itemCentre > 100;
        },
        10s))
        << "no menu bar item highlighted";
    ASSERT_TRUE(clickAt(program.window(), itemCentre, 10));
    unsigned long dialog = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (unsigned long w : windowsBesides(program, {program.window()}))
                if (windowName(w) == "Пульт") dialog = w;
            return dialog != 0;
        },
        20s))
        << "the Пульт dialog did not open";
    ASSERT_TRUE(rt::runProgram({"xdotool", "mousemove", "1270", "1010"}, 10s).exitCode == 0);

    const fs::path artefacts = RONDELIA_E2E_ARTEFACTS;
    fs::create_directories(artefacts);
    const std::string path = (artefacts / "control.png").string();
    const std::string shot = settledShot(dialog, path, {});
    int width = 0, height = 0;
    ASSERT_TRUE(pngSize(shot, width, height)) << "not a picture: " << path;
    EXPECT_GT(width, 300);
    EXPECT_GT(height, 200);
    EXPECT_GT(shot.size(), 8000u);
    const fs::path readme = fs::path(RONDELIA_DOCS_SCREENSHOTS) / "control.png";
    fs::copy_file(path, readme, fs::copy_options::overwrite_existing);
    std::cout << "screenshot: " << path << ", copied to " << readme.string() << std::endl;
    RecordProperty("control_dialog", readme.string());

    ASSERT_TRUE(pressKeys({"Escape"}));
    ASSERT_TRUE(
        waitUntil([&] { return windowsBesides(program, {program.window()}).empty(); }, 20s));
    ASSERT_EQ(program.close(), 0) << program.log();
}

} // namespace
} // namespace rondelia::e2e
