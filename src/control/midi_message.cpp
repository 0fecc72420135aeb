/*
 * Turns raw three-byte MIDI into MidiEvent values, turns events into player Commands through the
 * mappings, and turns player states back into light messages. It also trims the ALSA client and
 * port numbers off a port name. None of the functions keeps state, so the port thread calls them
 * without a lock.
 */
#include "midi_message.h"

#include <cctype>
#include <cmath>

namespace rondelia::control {

namespace {

constexpr std::uint8_t noteOff = 0x80;
constexpr std::uint8_t noteOn = 0x90;
constexpr std::uint8_t controlChange = 0xB0;

bool matches(const MidiMapping& mapping, const MidiEvent& event) {
    return mapping.kind == event.kind && mapping.channel == event.channel &&
           mapping.number == event.number;
}

} // namespace

std::optional<MidiEvent> decodeMidi(const std::uint8_t* bytes, std::size_t size) {
    // Running status and two-byte messages are rejected: only a status byte followed by two data
    // bytes below 128 is read. Example: 0x93 0x24 0x64 gives a note-on on channel 4, note 36,
    // velocity 100.
    if (size != 3 || bytes[1] > 127 || bytes[2] > 127) return std::nullopt;
    const std::uint8_t status = bytes[0] & 0xF0;
    MidiEvent event;
    event.channel = (bytes[0] & 0x0F) + 1;
    event.number = bytes[1];
    event.value = bytes[2];
    switch (status) {
    case noteOff:
        event.kind = MidiKind::Note;
        event.press = false;
        break;
    case noteOn:
        event.kind = MidiKind::Note;
        // A note-on with velocity 0 counts as a release, just as a note-off does.
        event.press = event.value > 0;
        break;
    case controlChange:
        event.kind = MidiKind::Controller;
        event.press = event.value > 0;
        break;
    default:
        return std::nullopt;
    }
    return event;
}

std::vector<Command> midiCommands(const MidiEvent& event, const std::vector<MidiMapping>& mappings,
                                  int playerCount) {
    std::vector<Command> commands;
    for (const MidiMapping& mapping : mappings) {
        // A mapping whose player is negative or not below playerCount is skipped, so it never
        // posts a command.
        if (!matches(mapping, event) || mapping.player < 0 || mapping.player >= playerCount)
            continue;
        Command command;
        command.player = mapping.player;
        switch (mapping.action) {
        case MidiAction::Start:
            command.kind = CommandKind::Start;
            break;
        case MidiAction::Stop:
            command.kind = CommandKind::Stop;
            break;
        case MidiAction::Toggle:
            command.kind = CommandKind::Toggle;
            break;
        case MidiAction::Volume:
            if (event.kind != MidiKind::Controller) continue;
            command.kind = CommandKind::SetVolume;
            // Example: value 64 gives lround(64 * 100 / 127) = lround(50.39) = 50; 127 gives 100
            // and 0 gives 0. Volume follows releases as well, so it is pushed here, ahead of the
            // press check below.
            command.volume = int(std::lround(event.value * 100.0 / 127.0));
            commands.push_back(command);
            continue;
        }
        if (event.press) commands.push_back(command);
    }
    return commands;
}

int feedbackValue(PlayerState state) {
    switch (state) {
    case PlayerState::Playing:
        return 127;
    case PlayerState::Stalled:
        return 64;
    case PlayerState::Stopped:
    case PlayerState::Empty:
        return 0;
    }
    // Reached only for a value outside the enum's named states.
    return 0;
}

std::optional<std::array<std::uint8_t, 3>> feedbackMessage(const MidiMapping& mapping,
                                                           PlayerState state) {
    if (mapping.action == MidiAction::Volume || mapping.channel < 1 || mapping.channel > 16 ||
        mapping.number < 0 || mapping.number > 127)
        return std::nullopt;
    // Channels 1 to 16 become the low nibble 0 to 15: channel 10, note 36, playing gives 0x99 0x24
    // 0x7F.
    const std::uint8_t status = mapping.kind == MidiKind::Note ? noteOn : controlChange;
    return std::array<std::uint8_t, 3>{std::uint8_t(status | (mapping.channel - 1)),
                                       std::uint8_t(mapping.number),
                                       std::uint8_t(feedbackValue(state))};
}

// Example: "nanoPAD2:nanoPAD2 MIDI 1 20:0" loses " 20:0"; a name that does not end in a space,
// digits, a colon and digits comes back unchanged.
std::string stableMidiPortName(const std::string& name) {
    // " <client>:<port>" at the end, digits only.
    std::size_t end = name.size();
    std::size_t i = end;
    while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) --i;
    // Not the pattern: no trailing digits, digits filling the whole name, or no colon before them.
    if (i == end || i == 0 || name[i - 1] != ':') return name;
    end = --i;
    while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) --i;
    if (i == end || i == 0 || name[i - 1] != ' ') return name;
    // name[i - 1] is the space, so the result stops just before it.
    return name.substr(0, i - 1);
}

} // namespace rondelia::control
