#pragma once
// What the outside world may ask of the players, and what it is told back. Plain values:
// they cross from the control threads to the GUI thread and back by copy.

#include <string>

namespace rondelia::control {

enum class CommandKind {
    Start,     // as the player's hotkey alone: a playing player is left alone
    Stop,      // as the hotkey with Shift or Ctrl
    Toggle,    // Stop when the player is playing or stalled, else Start
    StopAll,   // as Shift+Esc
    SetVolume, // moves the player's fader, as the operator would
};

struct Command {
    CommandKind kind = CommandKind::Start;
    int player = 0; // index (the number shown minus one); unused by StopAll
    int volume = 0; // 0 (silent) to 100 (full), SetVolume only

    friend bool operator==(const Command&, const Command&) = default;
};

// What the status light shows, told apart from a player that has no file at all (whose
// light is red too).
enum class PlayerState { Empty, Stopped, Playing, Stalled };

const char* stateName(PlayerState state);

// One player as the operator sees it: the light and the counter's text.
struct PlayerView {
    PlayerState state = PlayerState::Empty;
    std::string time; // "mm:ss", as the counter shows it

    friend bool operator==(const PlayerView&, const PlayerView&) = default;
};

} // namespace rondelia::control
