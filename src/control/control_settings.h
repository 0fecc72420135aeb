#pragma once
// control.ini: how the players may be driven from outside the window. It lives beside
// setup.ini and is written through the same INI store (atomic replace), but only by the
// control settings: setup.ini and sessions never hold any of it. Everything is off until
// the operator turns it on, and a value that cannot be read gives its default.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace rondelia::control {

inline constexpr int defaultOscPort = 8010;

struct OscSettings {
    bool enabled = false;
    int port = defaultOscPort; // 1 to 65535
    bool remote = false;       // listen on every address, not only 127.0.0.1
    QStringList allow;         // IPv4 addresses accepted besides 127.0.0.1

    friend bool operator==(const OscSettings&, const OscSettings&) = default;
};

struct HotkeySettings {
    bool global = false; // the players' hotkeys also while another program has the focus

    friend bool operator==(const HotkeySettings&, const HotkeySettings&) = default;
};

enum class MidiKind { Note, Controller };
enum class MidiAction { Start, Stop, Toggle, Volume };

// One MIDI message that drives one player: "<kind>:<channel>:<number>:<action>", kind
// "note" or "cc", channel 1 to 16, number 0 to 127, action start, stop, toggle or volume
// (volume: a controller's value 0-127 scaled to the fader's 0-100).
struct MidiMapping {
    int player = 0; // index (the number shown minus one)
    MidiKind kind = MidiKind::Note;
    int channel = 1;
    int number = 0;
    MidiAction action = MidiAction::Toggle;

    friend bool operator==(const MidiMapping&, const MidiMapping&) = default;
};

// The system MIDI goes through: the ALSA sequencer (where desktop programs and USB
// controllers meet) or a JACK server's MIDI ports.
enum class MidiSystem { Alsa, Jack };

struct MidiSettings {
    bool enabled = false;
    MidiSystem system = MidiSystem::Alsa;
    QString port; // an existing port to connect to; empty: only our own input port
    std::vector<MidiMapping> mappings;

    friend bool operator==(const MidiSettings&, const MidiSettings&) = default;
};

struct ControlSettings {
    OscSettings osc;
    HotkeySettings hotkeys;
    MidiSettings midi;

    friend bool operator==(const ControlSettings&, const ControlSettings&) = default;
};

// The control.ini that belongs with this setup.ini: the same folder.
QString controlIniPathBeside(const QString& setupIniPath);

// Never fails: a missing file gives the defaults; a bad value gives its key's default, a
// bad address or mapping is left out.
ControlSettings readControlSettings(const QString& path);

// Writes the keys whose value differs from what the file reads as, so that a file the
// operator wrote by hand keeps its form where nothing changed, in one atomic commit.
// Throws platform::Error ("Unable to write to ...") when the file cannot be written.
void writeControlSettings(const QString& path, const ControlSettings& settings);

// An IPv4 address in dotted form, as a number in host order; nothing for anything else
// (names are never looked up: outside input must not make us ask a name server).
std::optional<std::uint32_t> parseIpv4(const QString& text);

// "a, b,c" into its entries, blanks removed and empty entries dropped.
QStringList splitAddressList(const QString& text);

// The mappings of one player's key: entries separated by commas. Bad entries are left out.
std::vector<MidiMapping> parseMidiMappings(int player, const QString& text);
QString formatMidiMapping(const MidiMapping& mapping); // "note:1:36:toggle"
const char* midiSystemName(MidiSystem system);         // "alsa", "jack"

} // namespace rondelia::control
