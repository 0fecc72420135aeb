// The windows as an operator meets them with keys and clicks: the setup dialog opens
// ready to choose a file, Qt's file dialog speaks Russian, and "О программе" on the menu
// bar opens the About box at one click.

#include "e2e_fixture.h"

#include <optional>
#include <utility>

namespace rondelia::e2e {
namespace {

// Player 1's panel: a spot on its own surface, away from its labels and buttons, below
// a menu bar of 15 to 30 pixels (players are 261 x 97, from (5, 5) of the client area).
constexpr int kPanelSpotX = 5 + 170;
constexpr int kPanelSpotY = 5 + 40;

// The windows of the program besides `known`, waited for until there is exactly one.
unsigned long waitForOneMore(Program& program, const std::vector<unsigned long>& known) {
    unsigned long found = 0;
    waitUntil(
        [&] {
            const auto others = windowsBesides(program, known);
            found = others.size() == 1 ? others.front() : 0;
            return found != 0;
        },
        20s);
    return found;
}

bool gone(Program& program, unsigned long window) {
    return waitUntil(
        [&] {
            const auto all = findWindows(program.pid(), 2s);
            return std::find(all.begin(), all.end(), window) == all.end();
        },
        20s);
}

// Where the menu bar's last title stands: the rightmost dark pixel in the band at the top
// of the window, whatever font the titles come in. Empty when the band is not readable.
// A point on the menu bar title `fromRight` titles left of the last one (0: the last), found
// on the screen: titles are runs of dark columns, a word space inside a title being far
// narrower than the padding between titles.
std::optional<std::pair<int, int>> menuTitleFromRight(const Program& program, int fromRight) {
    WindowGeometry g;
    if (!windowGeometry(program.window(), g)) return std::nullopt;
    const WindowGeometry band{0, 0, g.width, 24};
    std::vector<unsigned char> grey;
    if (!grabGrey(program.window(), band, grey)) return std::nullopt;
    std::vector<bool> dark(std::size_t(band.width), false);
    int top = band.height, bottom = -1;
    for (int y = 0; y < band.height; ++y)
        for (int x = 0; x < band.width; ++x)
            if (grey[std::size_t(y * band.width + x)] < 96) {
                dark[std::size_t(x)] = true;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    constexpr int kTitleGap = 8; // px of light columns that part two titles
    std::vector<int> rightEdges;
    int lastDark = -kTitleGap - 1;
    for (int x = 0; x < band.width; ++x) {
        if (!dark[std::size_t(x)]) continue;
        if (x - lastDark > kTitleGap || rightEdges.empty()) rightEdges.push_back(x);
        rightEdges.back() = x;
        lastDark = x;
    }
    if (int(rightEdges.size()) <= fromRight) return std::nullopt;
    return std::make_pair(rightEdges[rightEdges.size() - 1 - std::size_t(fromRight)] - 3,
                          (top + bottom) / 2);
}

class Windows : public EndToEnd {};

TEST_F(Windows, SpaceInTheNewlyOpenedSetupDialogOpensTheFileChoice) {
    SessionSetup setup;
    setup.players.resize(1);
    setup.players[0].caption = "first";
    Program program(setup);
    start(program);

    ASSERT_TRUE(clickAt(program.window(), kPanelSpotX, kPanelSpotY, 3));
    const unsigned long dialog = waitForOneMore(program, {program.window()});
    ASSERT_NE(dialog, 0u) << "no setup dialog";
    EXPECT_EQ(windowName(dialog), "Загрузка плейера №1");
    ASSERT_TRUE(focusWindow(dialog));
    // "Загрузить" has the focus: Space presses it. Were OK focused, the dialog would close.
    ASSERT_TRUE(pressKeys({"space"}));
    const unsigned long files = waitForOneMore(program, {program.window(), dialog});
    ASSERT_NE(files, 0u) << "Space did not open the file choice";
    // Qt's own dialog in the program's language.
    EXPECT_EQ(windowName(files), "Открыть");
    ASSERT_TRUE(focusWindow(files));
    ASSERT_TRUE(pressKeys({"Escape"}));
    ASSERT_TRUE(gone(program, files)) << "the file dialog did not close";
    EXPECT_EQ(windowsBesides(program, {program.window()}), std::vector<unsigned long>{dialog})
        << "the setup dialog closed with the file choice";
    ASSERT_TRUE(focusWindow(dialog));
    ASSERT_TRUE(pressKeys({"Escape"}));
    ASSERT_TRUE(gone(program, dialog)) << "Esc did not cancel the setup dialog";
    ASSERT_EQ(program.close(), 0) << program.log();
}

TEST_F(Windows, AboutOnTheMenuBarOpensTheAboutBoxAtOneClick) {
    SessionSetup setup;
    setup.players.resize(1);
    Program program(setup);
    start(program);

    // The title left of the last: "Пульт", the remote control's, comes after it.
    const auto title = menuTitleFromRight(program, 1);
    ASSERT_TRUE(title.has_value()) << "no menu bar titles on the screen";
    ASSERT_TRUE(focusWindow(program.window()));
    ASSERT_TRUE(clickAt(program.window(), title->first, title->second));
    const unsigned long about = waitForOneMore(program, {program.window()});
    ASSERT_NE(about, 0u) << "the click at " << title->first << "," << title->second
                         << " opened nothing";
    EXPECT_EQ(windowName(about), "About Rondelia");
    ASSERT_TRUE(focusWindow(about));
    ASSERT_TRUE(pressKeys({"Return"}));
    ASSERT_TRUE(gone(program, about)) << "the About box did not close";
    ASSERT_EQ(program.close(), 0) << program.log();
}

} // namespace
} // namespace rondelia::e2e
