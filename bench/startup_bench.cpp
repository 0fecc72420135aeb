// Start-up to the first tick: the main window made as the program makes it (devices,
// players, the session read with every player's stream), then one tick, with 8, 64 and
// 256 players, each with a file or all empty.

#include "form_fixture.h"

#include <benchmark/benchmark.h>

namespace {

using rondelia::testing::FormFixture;

void startup(benchmark::State& state) {
    const int players = int(state.range(0));
    const bool withFiles = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto fixture = std::make_unique<FormFixture>();
        const QString file = fixture->writeTone(QStringLiteral("jingle.wav"), 5.0);
        QByteArray ini = "[common]\r\npanels=" + QByteArray::number(players) + "\r\n";
        for (int i = 0; i < players && withFiles; ++i)
            ini += "[panel" + QByteArray::number(i) + "]\r\nwavfile=" + file.toUtf8() + "\r\n";
        fixture->writeFile(QStringLiteral("setup.ini"), ini);
        state.ResumeTiming();
        TForm1* form = fixture->start();
        form->Timer1Timer();
        state.PauseTiming();
        fixture.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(startup)
    ->ArgsProduct({{8, 64, 256}, {0, 1}})
    ->ArgNames({"players", "files"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
