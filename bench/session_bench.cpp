// Saving and reading a session of the most players the program allows, on the GUI thread
// where the operator's fades run meanwhile:
//
//   session_save/fresh   the main window's IniWrite into a file that does not exist yet
//   session_save/changed IniWrite over the previous save, with every player's volume
//                        changed since (every section has a new value; one commit)
//   session_read         the main window's IniRead of that session. Its audio files do not
//                        exist, so no stream is made: what is measured is the reading and
//                        the players' widgets, not the decoding of heads
//   session_read/changed the same, alternately from two sessions whose players' labels all
//                        differ, as when the operator loads another show's session
//   session_read/shown   the same with the window on screen, with the layout and repaint
//                        that follow the read before the operator sees it
//   ini_store_save       the INI store alone, with the keys and order IniWrite writes, into
//                        a file that does not exist yet
//   ini_store_read       the INI store alone: opening that file and every read of IniRead
//
// Every player has a hotkey, a caption and a file path with Cyrillic letters (so the file
// is Windows-1251, as sessions made on Windows are). Run: bench/session_bench.
#include "form_fixture.h"
#include "ini_file.h"
#include "parentsoundform.h"

#include <QApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <memory>

using rondelia::platform::TIniFile;
using rondelia::testing::FormFixture;

namespace {

constexpr int kPlayers = 1024;

QString captionOf(int i) {
    return QString::fromUtf8("Утренний эфир, отбивка %1").arg(i);
}

QString fileOf(int i) {
    // Absent on purpose: see session_read.
    return QString::fromUtf8("/srv/эфир/missing/jingles/morning/отбивка-%1.mp3")
        .arg(i, 4, 10, QChar(u'0'));
}

// A main window with every player set up as an operator would have it.
std::unique_ptr<FormFixture> makeWindow() {
    auto fixture = std::make_unique<FormFixture>();
    fixture->writeFile(QStringLiteral("setup.ini"),
                       "[common]\r\npanels=" + QByteArray::number(kPlayers) + "\r\n");
    TForm1* form = fixture->start();
    form->Timer1->stop();
    for (int i = 0; i < kPlayers; ++i) {
        TFormOneSound& player = *form->Players[std::size_t(i)];
        player.PanelStatus->Tag = 112 + i % 12;
        player.PanelStatus->setCaption(QStringLiteral("F%1").arg(1 + i % 12));
        player.CheckBoxLoop->setChecked(i % 3 == 0);
        player.LabelFileName->setCaption(fileOf(i));
        player.LabelName->setCaption(captionOf(i));
        player.TrackBar1->setValue(i % 101);
        player.LabelCrossFade->Tag = 1000 + i;
    }
    return fixture;
}

void session_save_fresh(benchmark::State& state) {
    const auto fixture = makeWindow();
    const QString session = fixture->path(QStringLiteral("session.wpg"));
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(session);
        state.ResumeTiming();
        fixture->form->IniWrite(session);
    }
    state.counters["file_kB"] = double(QFile(session).size()) / 1000;
}

void session_save_changed(benchmark::State& state) {
    const auto fixture = makeWindow();
    const QString session = fixture->path(QStringLiteral("session.wpg"));
    fixture->form->IniWrite(session);
    int shift = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++shift;
        for (int i = 0; i < kPlayers; ++i)
            fixture->form->Players[std::size_t(i)]->TrackBar1->setValue((i + shift) % 101);
        state.ResumeTiming();
        fixture->form->IniWrite(session);
    }
}

void session_read(benchmark::State& state) {
    const auto fixture = makeWindow();
    const QString session = fixture->path(QStringLiteral("session.wpg"));
    fixture->form->IniWrite(session);
    for (auto _ : state) fixture->form->IniRead(session);
}

// The sessions that session_read_changed reads by turns: each player's label differs.
struct TwoSessions {
    QString first, second;
};

TwoSessions writeTwoSessions(FormFixture& fixture) {
    TwoSessions sessions{fixture.path(QStringLiteral("first.wpg")),
                         fixture.path(QStringLiteral("second.wpg"))};
    fixture.form->IniWrite(sessions.first);
    for (int i = 0; i < kPlayers; ++i)
        fixture.form->Players[std::size_t(i)]->LabelName->setCaption(
            QString::fromUtf8("Вечерний эфир, подложка %1").arg(kPlayers - i));
    fixture.form->IniWrite(sessions.second);
    return sessions;
}

void session_read_changed(benchmark::State& state) {
    const auto fixture = makeWindow();
    const TwoSessions sessions = writeTwoSessions(*fixture);
    bool first = false;
    for (auto _ : state) {
        first = !first;
        fixture->form->IniRead(first ? sessions.first : sessions.second);
    }
}

void session_read_shown(benchmark::State& state) {
    const auto fixture = makeWindow();
    const TwoSessions sessions = writeTwoSessions(*fixture);
    fixture->form->show();
    QApplication::processEvents();
    bool first = false;
    for (auto _ : state) {
        first = !first;
        fixture->form->IniRead(first ? sessions.first : sessions.second);
        QApplication::processEvents();
    }
}

// The keys of IniWrite, in its order, with the values makeWindow gives.
void writeSession(TIniFile& ini) {
    const QString common = QStringLiteral("common");
    ini.BeginUpdate();
    ini.WriteInteger(common, QStringLiteral("panels"), kPlayers);
    ini.WriteInteger(common, QStringLiteral("Width"), 901);
    ini.WriteInteger(common, QStringLiteral("Height"), 483);
    ini.WriteInteger(common, QStringLiteral("Left"), 10);
    ini.WriteInteger(common, QStringLiteral("Top"), 10);
    ini.WriteInteger(common, QStringLiteral("SoloMode"), 0);
    ini.WriteBool(common, QStringLiteral("squeezed"), false);
    for (int i = 0; i < kPlayers; ++i) {
        const QString section = QStringLiteral("panel%1").arg(i);
        ini.WriteInteger(section, QStringLiteral("hotkeycode"), 112 + i % 12);
        ini.WriteString(section, QStringLiteral("hotkeycaption"),
                        QStringLiteral("F%1").arg(1 + i % 12));
        ini.WriteBool(section, QStringLiteral("wavlooped"), i % 3 == 0);
        ini.WriteString(section, QStringLiteral("wavfile"), fileOf(i));
        ini.WriteString(section, QStringLiteral("caption"), captionOf(i));
        ini.WriteInteger(section, QStringLiteral("volume"), i % 101);
        ini.WriteInteger(section, QStringLiteral("elapsed"), 0);
        ini.WriteInteger(section, QStringLiteral("deviceid"), 0);
        ini.WriteInteger(section, QStringLiteral("crossfade"), 1000 + i);
    }
    ini.EndUpdate();
}

void ini_store_save(benchmark::State& state) {
    rondelia::testing::TempDir dir;
    const QString path = QString::fromStdString(dir.file("session.wpg"));
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(path);
        state.ResumeTiming();
        TIniFile ini(path);
        writeSession(ini);
    }
}

void ini_store_read(benchmark::State& state) {
    rondelia::testing::TempDir dir;
    const QString path = QString::fromStdString(dir.file("session.wpg"));
    {
        TIniFile ini(path);
        writeSession(ini);
    }
    const QString common = QStringLiteral("common");
    std::int64_t sum = 0; // kept, so that no read can be left out
    for (auto _ : state) {
        const TIniFile ini(path);
        for (const char* key : {"Width", "Height", "Left", "Top", "SoloMode"})
            sum += ini.ReadInteger(common, QLatin1StringView(key), 0);
        sum += ini.ReadBool(common, QStringLiteral("squeezed"), false);
        for (int i = 0; i < kPlayers; ++i) {
            const QString section = QStringLiteral("panel%1").arg(i);
            sum += ini.ReadInteger(section, QStringLiteral("hotkeycode"), 0);
            sum += ini.ReadString(section, QStringLiteral("hotkeycaption"), {}).size();
            sum += ini.ReadBool(section, QStringLiteral("wavlooped"), false);
            sum += ini.ReadString(section, QStringLiteral("wavfile"), {}).size();
            sum += ini.ReadString(section, QStringLiteral("caption"), {}).size();
            sum += ini.ReadInteger(section, QStringLiteral("volume"), 0);
            sum += ini.ReadInteger(section, QStringLiteral("elapsed"), 0);
            sum += ini.ReadInteger(section, QStringLiteral("crossfade"), 1000);
            sum += ini.ReadInteger(section, QStringLiteral("deviceid"), 0);
        }
    }
    benchmark::DoNotOptimize(sum);
}

BENCHMARK(session_save_fresh)->Name("session_save/fresh")->Unit(benchmark::kMillisecond);
BENCHMARK(session_save_changed)->Name("session_save/changed")->Unit(benchmark::kMillisecond);
BENCHMARK(session_read)->Unit(benchmark::kMillisecond);
BENCHMARK(session_read_changed)->Name("session_read/changed")->Unit(benchmark::kMillisecond);
BENCHMARK(session_read_shown)->Name("session_read/shown")->Unit(benchmark::kMillisecond);
BENCHMARK(ini_store_save)->Unit(benchmark::kMillisecond);
BENCHMARK(ini_store_read)->Unit(benchmark::kMillisecond);

} // namespace
