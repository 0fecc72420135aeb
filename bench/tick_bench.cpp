// The monitor tick over a grid of players that all play, on a virtual sound card: its
// cost per player and as a share of the 50 ms between ticks.
//
//   tick_steady    nothing that shows changes (between a counter's moves, 19 ticks of 20)
//   tick_fading    SOLO with looped players: every player fades, so every tick sets every
//                  stream's volume
//   tick_counting  a second of sound plays between ticks, so every counter moves on every
//                  tick (as once a second for players started on one tick), with the repaint
//   tick_redraw    every counter's text and colour change on every tick (the time mode of
//                  every player flips), with the repaint: the most a tick can have to do
//
// Counters: us_per_player (the tick's CPU time per player) and percent_of_50ms (the tick's
// CPU time as a share of the interval). Run: bench/tick_bench (offscreen by default).
#include "form_fixture.h"
#include "parentsoundform.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <memory>

using rondelia::testing::FormFixture;

namespace {

constexpr double kIntervalSeconds = 0.050;

// A main window with `players` looped players that all play, on one card at 8 kHz (which
// keeps a thousand streams small). Unless the benchmark pulls the card, nothing advances
// and they play on for as long as it runs.
std::unique_ptr<FormFixture> makeGrid(int players, int soloMode, double seconds = 0.5) {
    auto fixture = std::make_unique<FormFixture>();
    const rondelia::testing::Signal tone =
        rondelia::testing::makeTone(8000, 2, std::int64_t(seconds * 8000));
    const QString file =
        QString::fromStdString(rondelia::testing::writeWav(fixture->dir, "tone.wav", tone));
    QByteArray ini = "[common]\r\npanels=" + QByteArray::number(players) +
                     "\r\nfrequency=8000\r\nSoloMode=" + QByteArray::number(soloMode) + "\r\n";
    for (int i = 0; i < players; ++i)
        ini += "[panel" + QByteArray::number(i) + "]\r\nwavfile=" + file.toUtf8() +
               "\r\nwavlooped=1\r\ncrossfade=10000\r\n";
    fixture->writeFile(QStringLiteral("setup.ini"), ini);
    TForm1* form = fixture->start();
    form->Timer1->stop(); // the benchmark makes the ticks
    for (int i = 0; i < players; ++i) form->PlaySound(i);
    form->LastStarted = players; // nobody: in a SOLO mode every player fades
    form->Timer1Timer();
    form->show(); // on screen, as on air: what changes is repainted
    QApplication::processEvents();
    return fixture;
}

// The main thread's CPU time spent in ticks (and their repaints): other programs on a busy
// machine do not inflate it, and the work between ticks is left out.
class TickCost {
public:
    template <typename Tick> void measure(Tick&& tick) {
        const double from = threadSeconds();
        tick();
        m_seconds += threadSeconds() - from;
    }
    void report(benchmark::State& state, int players) const {
        const double perTick = m_seconds / double(state.iterations());
        state.counters["us_per_player"] = perTick / players * 1e6;
        state.counters["percent_of_50ms"] = perTick / kIntervalSeconds * 100;
    }

private:
    static double threadSeconds() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    }
    double m_seconds = 0;
};

void tick_steady(benchmark::State& state) {
    const int players = int(state.range(0));
    const auto fixture = makeGrid(players, 0);
    TickCost cost;
    for (auto _ : state) cost.measure([&] { fixture->form->Timer1Timer(); });
    cost.report(state, players);
}

void tick_fading(benchmark::State& state) {
    const int players = int(state.range(0));
    const auto fixture = makeGrid(players, 2);
    TForm1& form = *fixture->form;
    TickCost cost;
    for (auto _ : state) {
        // Keep every fade going: a 10 s fade would otherwise end after 200 ticks.
        for (TChannelSlot& slot : form.Channels) slot.Fade = 1.0;
        cost.measure([&] { form.Timer1Timer(); });
    }
    if (BASS_ChannelIsActive(form.Channels.back().Handle) != BASS_ACTIVE_PLAYING)
        state.SkipWithError("the players did not keep playing");
    cost.report(state, players);
}

void tick_counting(benchmark::State& state) {
    const int players = int(state.range(0));
    const auto fixture = makeGrid(players, 0, 30.0);
    TForm1& form = *fixture->form;
    TickCost cost;
    for (auto _ : state) {
        state.PauseTiming();
        for (int piece = 0; piece < 4; ++piece) { // one second, as the decoder keeps up
            rondelia::audio::waitForDecoder();
            fixture->pull(1, 2000);
        }
        rondelia::audio::waitForDecoder();
        state.ResumeTiming();
        cost.measure([&] {
            form.Timer1Timer();
            QApplication::processEvents(); // the repaint of what changed
        });
    }
    cost.report(state, players);
}

void tick_redraw(benchmark::State& state) {
    const int players = int(state.range(0));
    const auto fixture = makeGrid(players, 0, 2.5); // "00:02" left, "00:00" elapsed
    TForm1& form = *fixture->form;
    TickCost cost;
    for (auto _ : state) {
        for (TFormOneSound* player : form.Players)
            player->LabelTime->Tag = player->LabelTime->Tag == 0 ? -1 : 0;
        cost.measure([&] {
            form.Timer1Timer();
            QApplication::processEvents(); // the repaint of what changed
        });
    }
    cost.report(state, players);
}

BENCHMARK(tick_steady)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(tick_fading)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(tick_counting)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond)->Iterations(60);
BENCHMARK(tick_redraw)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

} // namespace
