// Starting and stopping players, and the monitor tick: the SOLO fade-outs, the status
// light and the counter of every player. GUI thread only.
#include "mainformsound.h"

#include "parentsoundform.h"

#include <QColor>
#include <QLatin1StringView>

#include <array>
#include <charconv>
#include <cstdint>

namespace {

bool isPlayerIndex(const TForm1& form, int index) {
    return index >= 0 && index < form.PanelCount && index < int(form.Channels.size()) &&
           index < int(form.Players.size());
}

bool isSubjectToFading(const TForm1& form, const TFormOneSound& player, int index) {
    if (index == form.LastStarted) return false;
    return (form.SoloMode == 1 && !player.CheckBoxLoop->isChecked()) || form.SoloMode == 2;
}

// Step 1 of the tick for one player: lower its fade factor and apply it, or stop it once
// the factor is used up.
void fadeStep(const TForm1& form, const TFormOneSound& player, int index, TChannelSlot& slot,
              double intervalMs) {
    if (!isSubjectToFading(form, player, index) ||
        BASS_ChannelIsActive(slot.Handle) != BASS_ACTIVE_PLAYING) {
        slot.Fade = 1.0; // the stream keeps whatever volume it has reached
        return;
    }
    const int fadeTimeMs = player.LabelCrossFade->Tag;
    // A session can carry any fade time: none at all, or a negative one (which would raise
    // the volume), means the player stops at once.
    if (fadeTimeMs > 0)
        slot.Fade -= intervalMs / double(fadeTimeMs);
    else
        slot.Fade = 0.0;
    if (slot.Fade > 0) {
        player.ApplyVolume(slot.Handle, slot.Fade);
    } else {
        BASS_ChannelStop(slot.Handle); // its volume stays faded until its next start
        slot.Fade = 1.0;
    }
}

// Whole seconds for the counter. A failed library call gives a negative or absurd value:
// the counter then shows 00:00 rather than a wrapped-around number.
std::uint64_t wholeSeconds(float seconds) {
    constexpr float most = 1e15f; // far beyond any file, and exact in 64 bits
    if (!(seconds > 0)) return 0;
    if (seconds > most) return std::uint64_t(most);
    return std::uint64_t(seconds);
}

// Minutes and seconds, each with at least two digits; the minutes have no upper limit.
// Returns the number of characters written.
std::size_t formatCounter(std::uint64_t seconds, std::array<char, 32>& text) {
    const std::uint64_t minutes = seconds / 60;
    const auto secs = unsigned(seconds % 60);
    char* at = text.data();
    char* const minutesEnd = text.data() + text.size() - 3; // room left for ":ss"
    if (minutes < 10) *at++ = '0';
    at = std::to_chars(at, minutesEnd, minutes).ptr; // 20 digits at most: always fits
    at[0] = ':';
    at[1] = char('0' + secs / 10);
    at[2] = char('0' + secs % 10);
    return std::size_t(at + 3 - text.data());
}

// Steps 2 and 3 of the tick for one player. Widgets are only touched when what they show
// changes: a palette or caption set on every tick of every player would repaint the grid
// twenty times a second.
void showState(TFormOneSound& player, HSTREAM handle) {
    const bool remaining = player.LabelTime->Tag == 0;
    float seconds = 0;
    Qt::GlobalColor light = Qt::red;
    if (handle != 0) {
        switch (BASS_ChannelIsActive(handle)) {
        case BASS_ACTIVE_STOPPED:
            light = Qt::green; // clLime: (0, 255, 0)
            if (remaining)
                seconds = BASS_ChannelBytes2Seconds(handle, BASS_ChannelGetLength(handle));
            break;
        case BASS_ACTIVE_PLAYING:
            light = Qt::yellow;
            if (remaining) {
                const QWORD length = BASS_ChannelGetLength(handle);
                const QWORD position = BASS_ChannelGetPosition(handle);
                seconds =
                    BASS_ChannelBytes2Seconds(handle, length > position ? length - position : 0);
            } else {
                seconds = BASS_ChannelBytes2Seconds(handle, BASS_ChannelGetPosition(handle));
            }
            break;
        default: // stalled or paused: nothing is heard
            break;
        }
    }
    if (player.PanelStatus->Color() != QColor(light)) player.PanelStatus->setColor(light);

    std::array<char, 32> text{};
    const std::size_t length = formatCounter(wholeSeconds(seconds), text);
    const QLatin1StringView counter(text.data(), qsizetype(length));
    if (player.LabelTime->text() != counter) player.LabelTime->setCaption(counter);

    player.LabelTime->setInk(remaining ? Qt::black : Qt::red);
}

} // namespace

void TForm1::PlaySound(int index) {
    if (!isPlayerIndex(*this, index)) return;
    const HSTREAM handle = Channels[std::size_t(index)].Handle;
    // Playing, stalled or paused: no restart, and it does not become the last started.
    if (BASS_ChannelIsActive(handle) != BASS_ACTIVE_STOPPED) return;
    // The box and the fader may have changed while it was stopped, and a fade may have left
    // it quieter. Set before the start, not after it: the mixer may take the start in
    // between, and its first buffer would sound at the old level.
    const TFormOneSound& player = *Players[std::size_t(index)];
    player.ApplyLoop(handle);
    player.ApplyVolume(handle);
    BASS_ChannelPlay(handle, true);
    LastStarted = index;
}

void TForm1::StopSound(int index) {
    if (!isPlayerIndex(*this, index)) return;
    TChannelSlot& slot = Channels[std::size_t(index)];
    BASS_ChannelStop(slot.Handle);
    slot.Fade = 1.0;
}

void TForm1::StopAllSounds() {
    for (int i = 0; i < PanelCount; ++i) StopSound(i);
}

void TForm1::Timer1Timer() {
    // The nominal step, read afresh: a late or skipped tick lengthens a fade.
    const double intervalMs = double(unsigned(Timer1->interval()));
    for (int i = 0; isPlayerIndex(*this, i); ++i) {
        TFormOneSound& player = *Players[std::size_t(i)];
        TChannelSlot& slot = Channels[std::size_t(i)];
        fadeStep(*this, player, i, slot, intervalMs);
        showState(player, slot.Handle);
    }
    publishControlState();
}
