#pragma once
// A main window whose players each play on a sound card of their own, so that what one
// player plays can be pulled and measured alone. The tick is driven by hand: the test
// calls Timer1Timer itself and never waits for time to pass.

#include "form_fixture.h"
#include "parentsoundform.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace rondelia::testing {

// Every sample of a level file, on both channels: what a card plays of it is this value
// times the stream's gain, at any position.
inline constexpr float kLevel = 0.5f;

// `seconds` of stereo at `rate` whose every sample is kLevel.
inline Signal levelSignal(double seconds, int rate = 48000) {
    Signal level;
    level.rate = rate;
    level.channels = 2;
    level.samples.assign(std::size_t(std::llround(seconds * rate)) * 2, kLevel);
    return level;
}

// True when `pulled` (stereo frames) is `source` from frame `from` on, times `gain`.
inline bool plays(const std::vector<float>& pulled, const Signal& source, std::int64_t from,
                  float gain) {
    for (std::size_t k = 0; k < pulled.size(); ++k) {
        const std::int64_t frame = from + std::int64_t(k / 2);
        const float expected = frame < source.frames() ? source.at(frame, int(k % 2)) * gain : 0;
        if (std::abs(pulled[k] - expected) > 1e-4f) {
            qWarning("sample %zu: %f, expected %f", k, double(pulled[k]), double(expected));
            return false;
        }
    }
    return true;
}

inline bool silent(const std::vector<float>& pulled) {
    return std::all_of(pulled.begin(), pulled.end(), [](float s) { return s == 0.0f; });
}

struct PlayerSetup {
    QString file; // empty: no file, so no stream
    bool looped = false;
    int fader = 0; // volume position: 0 full, 100 silent
    int fadeTimeMs = 1000;
    int timeMode = 0; // 0 remaining, other elapsed
};

class Deck {
public:
    explicit Deck(int cards = 3) : fixture(makeCards(cards)) {}

    // A stereo file at `rate` whose every sample is kLevel.
    QString writeLevel(const QString& name, double seconds, int rate = 48000) const {
        return QString::fromStdString(
            writeWav(fixture.dir, name.toStdString(), levelSignal(seconds, rate)));
    }
    // A stereo tone at 48 kHz: every frame differs from its neighbours, so offsets show.
    QString writeTone(const QString& name, double seconds) const {
        return fixture.writeTone(name, seconds);
    }

    // Starts the program on a session with these players, player i on card i + 1.
    TForm1* start(const std::vector<PlayerSetup>& players, int soloMode = 0,
                  int deviceRate = 48000) {
        QByteArray ini = "[common]\r\npanels=" + QByteArray::number(qsizetype(players.size())) +
                         "\r\nfrequency=" + QByteArray::number(deviceRate) +
                         "\r\nSoloMode=" + QByteArray::number(soloMode) + "\r\n";
        for (std::size_t i = 0; i < players.size(); ++i) {
            const PlayerSetup& p = players[i];
            ini += "[panel" + QByteArray::number(qsizetype(i)) + "]\r\n";
            ini += "wavfile=" + p.file.toUtf8() + "\r\n";
            ini += "wavlooped=" + QByteArray(p.looped ? "1" : "0") + "\r\n";
            ini += "volume=" + QByteArray::number(p.fader) + "\r\n";
            ini += "crossfade=" + QByteArray::number(p.fadeTimeMs) + "\r\n";
            ini += "elapsed=" + QByteArray::number(p.timeMode) + "\r\n";
            ini += "deviceid=" + QByteArray::number(qsizetype(i)) + "\r\n";
        }
        fixture.writeFile(QStringLiteral("setup.ini"), ini);
        form = fixture.start();
        // The ticks of these tests are the ones they make themselves.
        form->Timer1->stop();
        return form;
    }

    TFormOneSound& player(int i) const { return *form->Players[std::size_t(i)]; }
    TChannelSlot& slot(int i) const { return form->Channels[std::size_t(i)]; }
    HSTREAM stream(int i) const { return slot(i).Handle; }
    DWORD activity(int i) const { return BASS_ChannelIsActive(stream(i)); }

    void tick(int count = 1) const {
        for (int n = 0; n < count; ++n) form->Timer1Timer();
    }

    // What player i's card plays next, once the decoder has caught up.
    std::vector<float> pull(int i, std::size_t frames) const {
        audio::waitForDecoder();
        return fixture.pull(i + 1, frames);
    }
    // Plays `seconds` of player i's card, in pieces that the decoder keeps up with.
    void play(int i, double seconds, int deviceRate = 48000) const {
        auto frames = std::int64_t(std::llround(seconds * deviceRate));
        while (frames > 0) {
            const std::int64_t piece = std::min<std::int64_t>(frames, 8192);
            pull(i, std::size_t(piece));
            frames -= piece;
        }
    }
    // The volume that player i's card plays a level file at now: one buffer lets a volume
    // change ramp in, the last frame of the next one shows the volume reached.
    int volumeHeard(int i) const {
        pull(i, 256);
        const std::vector<float> frames = pull(i, 256);
        return int(std::lround(frames.back() / kLevel * 100));
    }

    FormFixture fixture;
    TForm1* form = nullptr;

private:
    static std::vector<audio::VirtualDevice> makeCards(int count) {
        std::vector<audio::VirtualDevice> cards;
        for (int c = 1; c <= count; ++c) {
            const std::string name = "Card" + std::to_string(c);
            cards.push_back(stereoDevice(name.c_str()));
        }
        return cards;
    }
};

} // namespace rondelia::testing
