/*
 * Reads and writes control.ini, whose OSC, hotkeys and MIDI sections hold the control settings.
 * Reading is lenient: a port out of range falls back to the default, bad addresses and bad mapping
 * entries are dropped one by one, and a flag is on only when it reads as exactly 1. Writing
 * compares each key with what the file already reads as and writes only when the meaning differs,
 * so entries written by hand in another spelling survive a save. MIDI mappings are kept as one key
 * per player, a comma list of kind:channel:number:action entries that formatMidiMapping writes and
 * parseMidiMapping reads back.
 */
#include "control_settings.h"

#include "control_command.h"
#include "ini_file.h"

#include <QDir>
#include <QFileInfo>

#include <arpa/inet.h>

using rondelia::platform::TIniFile;

namespace rondelia::control {

namespace {

const QString oscSection = QStringLiteral("osc");
const QString hotkeysSection = QStringLiteral("hotkeys");
const QString midiSection = QStringLiteral("midi");

// The most players the window opens; a mapping for a player beyond it can never act.
constexpr int mostPlayers = 1024;

// Numbered from 1 as the window shows it: player 0 is "player1".
QString playerKey(int player) {
    return QStringLiteral("player%1").arg(player + 1);
}

const char* kindName(MidiKind kind) {
    return kind == MidiKind::Note ? "note" : "cc";
}

const char* actionName(MidiAction action) {
    switch (action) {
    case MidiAction::Start:
        return "start";
    case MidiAction::Stop:
        return "stop";
    case MidiAction::Toggle:
        return "toggle";
    case MidiAction::Volume:
        return "volume";
    }
    // Reached only for a value outside the enumerators.
    return "toggle";
}

// Base 10 after trimming: " 16 " in 1..16 gives 16, while "17" or "0x10" give nothing.
std::optional<int> smallNumber(const QString& text, int low, int high) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < low || value > high) return std::nullopt;
    return value;
}

// Kind and action are case-insensitive and fields may carry spaces: "CC : 1 : 7 : Volume" gives a
// controller on channel 1, number 7, following the volume.
std::optional<MidiMapping> parseMidiMapping(int player, const QString& text) {
    const QStringList fields = text.trimmed().split(QLatin1Char(':'));
    // Exactly four fields: a missing or extra colon rejects the entry.
    if (fields.size() != 4) return std::nullopt;
    MidiMapping mapping;
    mapping.player = player;
    const QString kind = fields[0].trimmed().toLower();
    if (kind == QLatin1String("note"))
        mapping.kind = MidiKind::Note;
    else if (kind == QLatin1String("cc"))
        mapping.kind = MidiKind::Controller;
    else
        return std::nullopt;
    const auto channel = smallNumber(fields[1], 1, 16);
    const auto number = smallNumber(fields[2], 0, 127);
    if (!channel || !number) return std::nullopt;
    mapping.channel = *channel;
    mapping.number = *number;
    const QString action = fields[3].trimmed().toLower();
    if (action == QLatin1String("start"))
        mapping.action = MidiAction::Start;
    else if (action == QLatin1String("stop"))
        mapping.action = MidiAction::Stop;
    else if (action == QLatin1String("toggle"))
        mapping.action = MidiAction::Toggle;
    else if (action == QLatin1String("volume") && mapping.kind == MidiKind::Controller)
        mapping.action = MidiAction::Volume; // a note has no position to follow
    else
        return std::nullopt;
    return mapping;
}

// The player's entries in vector order; an empty string when it has none.
QString formatMappings(const std::vector<MidiMapping>& mappings, int player) {
    QStringList entries;
    for (const MidiMapping& mapping : mappings)
        if (mapping.player == player) entries << formatMidiMapping(mapping);
    return entries.join(QStringLiteral(","));
}

OscSettings readOsc(const TIniFile& ini) {
    OscSettings osc;
    osc.enabled = ini.ReadInteger(oscSection, QStringLiteral("enabled"), 0) == 1;
    const int port = ini.ReadInteger(oscSection, QStringLiteral("port"), defaultOscPort);
    // Out of range, as 70000 or 0, falls back to defaultOscPort.
    osc.port = port >= 1 && port <= 65535 ? port : defaultOscPort;
    osc.remote = ini.ReadInteger(oscSection, QStringLiteral("remote"), 0) == 1;
    for (const QString& entry :
         splitAddressList(ini.ReadString(oscSection, QStringLiteral("allow"), QString())))
        if (parseIpv4(entry)) osc.allow << entry;
    return osc;
}

MidiSystem parseMidiSystem(const QString& text) {
    // Anything but "jack" in any case, an empty value included, reads as ALSA.
    return text.trimmed().compare(QLatin1String("jack"), Qt::CaseInsensitive) == 0
               ? MidiSystem::Jack
               : MidiSystem::Alsa;
}

MidiSettings readMidi(const TIniFile& ini) {
    MidiSettings midi;
    midi.enabled = ini.ReadInteger(midiSection, QStringLiteral("enabled"), 0) == 1;
    midi.system = parseMidiSystem(ini.ReadString(midiSection, QStringLiteral("api"), QString()));
    midi.port = ini.ReadString(midiSection, QStringLiteral("port"), QString());
    // Every possible player key is read, so the mappings come out grouped by player in player
    // order.
    for (int player = 0; player < mostPlayers; ++player) {
        const auto found =
            parseMidiMappings(player, ini.ReadString(midiSection, playerKey(player), QString()));
        midi.mappings.insert(midi.mappings.end(), found.begin(), found.end());
    }
    return midi;
}

// Writes `value` unless the key already reads as it.
template <typename Same>
void writeIfChanged(TIniFile& ini, const QString& section, const QString& key, const QString& value,
                    Same same) {
    // The predicate decides what counts as the same, given the stored text.
    if (!same(ini.ReadString(section, key, QString()))) ini.WriteString(section, key, value);
}

void writeFlag(TIniFile& ini, const QString& section, const QString& key, bool value) {
    // Only exactly 1 reads as on, so anything else written by hand already reads as off.
    writeIfChanged(ini, section, key, value ? QStringLiteral("1") : QStringLiteral("0"),
                   [&](const QString& stored) {
                       // The emptiness test makes a missing key get written: it reads as off, but
                       // false still writes "0".
                       return (ini.ReadInteger(section, key, 0) == 1) == value && !stored.isEmpty();
                   });
}

} // namespace

const char* stateName(PlayerState state) {
    switch (state) {
    case PlayerState::Empty:
        return "empty";
    case PlayerState::Stopped:
        return "stopped";
    case PlayerState::Playing:
        return "playing";
    case PlayerState::Stalled:
        return "stalled";
    }
    // Reached only for a value outside the enumerators.
    return "empty";
}

QString controlIniPathBeside(const QString& setupIniPath) {
    // The file lies beside the setup file: "conf/setup.ini" gives "conf/control.ini".
    return QFileInfo(setupIniPath).dir().filePath(QStringLiteral("control.ini"));
}

std::optional<std::uint32_t> parseIpv4(const QString& text) {
    // inet_pton takes only the four-decimal form: no octal, hexadecimal or short forms that
    // would make "010.0.0.1" mean something other than what the operator reads.
    const QByteArray bytes = text.trimmed().toLatin1();
    if (bytes.isEmpty() || bytes.size() > 15) return std::nullopt;
    in_addr address{};
    if (inet_pton(AF_INET, bytes.constData(), &address) != 1) return std::nullopt;
    // In host order, so the first number written ends up in the top byte.
    return ntohl(address.s_addr);
}

QStringList splitAddressList(const QString& text) {
    QStringList entries;
    // Empty entries from ",," or a trailing comma are dropped.
    for (const QString& entry : text.split(QLatin1Char(','))) {
        const QString trimmed = entry.trimmed();
        if (!trimmed.isEmpty()) entries << trimmed;
    }
    return entries;
}

std::vector<MidiMapping> parseMidiMappings(int player, const QString& text) {
    std::vector<MidiMapping> mappings;
    for (const QString& entry : text.split(QLatin1Char(','))) {
        if (entry.trimmed().isEmpty()) continue;
        // A bad entry is dropped alone; the player's other entries are kept.
        if (const auto mapping = parseMidiMapping(player, entry)) mappings.push_back(*mapping);
    }
    return mappings;
}

QString formatMidiMapping(const MidiMapping& mapping) {
    return QStringLiteral("%1:%2:%3:%4")
        .arg(QLatin1String(kindName(mapping.kind)))
        .arg(mapping.channel)
        .arg(mapping.number)
        .arg(QLatin1String(actionName(mapping.action)));
}

const char* midiSystemName(MidiSystem system) {
    return system == MidiSystem::Jack ? "jack" : "alsa";
}

ControlSettings readControlSettings(const QString& path) {
    const TIniFile ini(path);
    ControlSettings settings;
    settings.osc = readOsc(ini);
    settings.hotkeys.global = ini.ReadInteger(hotkeysSection, QStringLiteral("global"), 0) == 1;
    settings.midi = readMidi(ini);
    return settings;
}

void writeControlSettings(const QString& path, const ControlSettings& settings) {
    TIniFile ini(path);
    ini.BeginUpdate();
    const OscSettings& osc = settings.osc;
    writeFlag(ini, oscSection, QStringLiteral("enabled"), osc.enabled);
    // Compared as the number read back, so a missing key, which reads as 0, is written.
    writeIfChanged(ini, oscSection, QStringLiteral("port"), QString::number(osc.port),
                   [&](const QString&) {
                       return ini.ReadInteger(oscSection, QStringLiteral("port"), 0) == osc.port;
                   });
    writeFlag(ini, oscSection, QStringLiteral("remote"), osc.remote);
    writeIfChanged(ini, oscSection, QStringLiteral("allow"), osc.allow.join(QStringLiteral(",")),
                   [&](const QString& stored) { return splitAddressList(stored) == osc.allow; });
    writeFlag(ini, hotkeysSection, QStringLiteral("global"), settings.hotkeys.global);
    // Unlike the older switches, MIDI's are written only when they differ from what the
    // file reads as, so that a file prepared before they existed stays as it was.
    const MidiSettings& midi = settings.midi;
    writeIfChanged(ini, midiSection, QStringLiteral("enabled"),
                   midi.enabled ? QStringLiteral("1") : QStringLiteral("0"), [&](const QString&) {
                       // Unlike writeFlag, a missing key reads as off and counts as the same, so a
                       // disabled MIDI writes nothing.
                       return (ini.ReadInteger(midiSection, QStringLiteral("enabled"), 0) == 1) ==
                              midi.enabled;
                   });
    writeIfChanged(ini, midiSection, QStringLiteral("api"),
                   QLatin1String(midiSystemName(midi.system)),
                   [&](const QString& stored) { return parseMidiSystem(stored) == midi.system; });
    writeIfChanged(ini, midiSection, QStringLiteral("port"), settings.midi.port,
                   [&](const QString& stored) { return stored == settings.midi.port; });
    for (int player = 0; player < mostPlayers; ++player) {
        const QString key = playerKey(player);
        const QString value = formatMappings(settings.midi.mappings, player);
        // A player without mappings gets no key at all, unless the file has one to clear.
        writeIfChanged(ini, midiSection, key, value, [&](const QString& stored) {
            // Compared as parsed lists, so entries that fail to parse count as absent: a key
            // holding only unreadable entries for a player without mappings is left as it is.
            return parseMidiMappings(player, stored) == parseMidiMappings(player, value);
        });
    }
    ini.EndUpdate();
}

} // namespace rondelia::control
