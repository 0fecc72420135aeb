#pragma once
// What a MIDI message means to the players, and what the players say back to a
// controller's lights. Plain functions of bytes and mappings, so that the port and the
// tests share them and no port is needed to check them.

#include "control_command.h"
#include "control_settings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rondelia::control {

// A note or controller message as it arrived.
struct MidiEvent {
    MidiKind kind = MidiKind::Note;
    int channel = 1; // 1 to 16
    int number = 0;  // the note or the controller, 0 to 127
    int value = 0;   // the velocity or the controller's value, 0 to 127
    // A pad pressed: a note-on with a velocity above 0, a controller above 0. A note-off,
    // a note-on with velocity 0 and a controller at 0 are the pad let go.
    bool press = false;

    friend bool operator==(const MidiEvent&, const MidiEvent&) = default;
};

// Nothing for anything but a complete note-on, note-off or control change.
std::optional<MidiEvent> decodeMidi(const std::uint8_t* bytes, std::size_t size);

// The commands the mappings give for `event`, in the mappings' order. A release gives
// none (a pad's press and release must not act twice); a controller mapped to volume
// follows every value, 0 included.
std::vector<Command> midiCommands(const MidiEvent& event, const std::vector<MidiMapping>& mappings,
                                  int playerCount);

// The velocity (for a note) or value (for a controller) that tells a pad's light the
// player's state: playing 127, stalled 64, stopped and empty 0 (dark, so that a pad with
// one colour is lit exactly while its player is heard).
int feedbackValue(PlayerState state);

// The message that tells `mapping`'s pad the state: a note-on on its note and channel, or
// a control change on its controller. Nothing for a volume mapping (a motorised fader
// must not be moved by a light).
std::optional<std::array<std::uint8_t, 3>> feedbackMessage(const MidiMapping& mapping,
                                                           PlayerState state);

// A port's name as it stays across reconnections: the ALSA sequencer's names end in the
// client and port numbers ("nanoPAD2:nanoPAD2 MIDI 1 20:0"), which a device that comes
// back may not get again.
std::string stableMidiPortName(const std::string& name);

} // namespace rondelia::control
