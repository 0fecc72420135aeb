// The first-run demo: its setup.ini, read by a real main window on a virtual sound card,
// gives eight players on F1 to F8 whose sounds decode and play, and a window that shows
// them all; the sounds themselves are what their names promise.
#include "form_fixture.h"
#include "key_codes.h"
#include "parentsoundform.h"

#include <QFile>
#include <QScrollArea>
#include <QTest>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <vector>

using rondelia::testing::FormFixture;
namespace vk = rondelia::platform::vk;

namespace {

const QString demoDir = QStringLiteral(RONDELIA_DEMO_DIR);

struct DemoPlayer {
    const char* file;
    bool looped;
};

const DemoPlayer demoPlayers[] = {
    {"01-jingle.wav", false},    {"02-stinger.ogg", false},   {"03-bell.wav", false},
    {"04-bed-loop.wav", true},   {"05-countdown.ogg", false}, {"06-whoosh.ogg", false},
    {"07-ding-dong.wav", false}, {"08-fanfare.ogg", false},
};

struct Decoded {
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<float> samples;
};

Decoded decode(const QString& path) {
    Decoded decoded;
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (file == nullptr) return decoded;
    std::vector<float> samples(std::size_t(info.frames * info.channels));
    const sf_count_t read = sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    samples.resize(std::size_t(read * info.channels));
    decoded.rate = info.samplerate;
    decoded.channels = info.channels;
    decoded.format = info.format;
    decoded.samples = std::move(samples);
    return decoded;
}

float peakOf(const std::vector<float>& samples) {
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::abs(s));
    return peak;
}

} // namespace

class DemoSessionTest : public QObject {
    Q_OBJECT

private slots:
    void soundsDecode_data();
    void soundsDecode();
    void bedLoopsWithoutASeam();
    void sessionLoadsEightPlayers();
    void hotkeysPlayAndStop();
};

void DemoSessionTest::soundsDecode_data() {
    QTest::addColumn<QString>("file");
    for (const DemoPlayer& player : demoPlayers) QTest::newRow(player.file) << player.file;
}

// Every sound opens in the format its name gives, lasts a few seconds, is clearly audible
// and does not clip.
void DemoSessionTest::soundsDecode() {
    QFETCH(QString, file);
    const Decoded sound = decode(demoDir + '/' + file);
    QVERIFY2(sound.rate > 0, qPrintable(file + ": does not open"));
    const int expected = file.endsWith(".ogg") ? (SF_FORMAT_OGG | SF_FORMAT_VORBIS)
                                               : (SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    QCOMPARE(sound.format, expected);
    const double seconds = double(sound.samples.size()) / sound.channels / sound.rate;
    QVERIFY2(seconds >= 1.0 && seconds <= 10.0, qPrintable(QString::number(seconds)));
    const float peak = peakOf(sound.samples);
    // The generator clamps at 0.98: a sound that reaches it has clipped.
    QVERIFY2(peak > 0.2f && peak < 0.95f, qPrintable(QString::number(peak)));
}

// The last frame of the bed runs on into its first as any two neighbours do.
void DemoSessionTest::bedLoopsWithoutASeam() {
    const Decoded bed = decode(demoDir + "/04-bed-loop.wav");
    QCOMPARE(bed.channels, 2);
    const std::size_t frames = bed.samples.size() / 2;
    QVERIFY(frames > 1000);
    for (int c = 0; c < 2; ++c) {
        float largestStep = 0;
        for (std::size_t i = 1; i < frames; ++i)
            largestStep = std::max(largestStep,
                                   std::abs(bed.samples[i * 2 + c] - bed.samples[(i - 1) * 2 + c]));
        const float seam =
            std::abs(bed.samples[std::size_t(c)] - bed.samples[(frames - 1) * 2 + c]);
        QVERIFY2(
            seam <= largestStep,
            qPrintable(
                QString("channel %1: seam %2, steps up to %3").arg(c).arg(seam).arg(largestStep)));
    }
    // No fade at the turn: the first and the last 10 ms are as loud as the rest.
    const std::vector<float> head(bed.samples.begin(), bed.samples.begin() + 960);
    const std::vector<float> tail(bed.samples.end() - 960, bed.samples.end());
    const float peak = peakOf(bed.samples);
    QVERIFY2(peakOf(head) > 0.2f * peak && peakOf(tail) > 0.2f * peak,
             qPrintable(QString("%1 %2 of %3").arg(peakOf(head)).arg(peakOf(tail)).arg(peak)));
}

void DemoSessionTest::sessionLoadsEightPlayers() {
    FormFixture fixture;
    QVERIFY(QFile::copy(demoDir + "/setup.ini", fixture.setupIni()));
    TForm1* form = fixture.start();
    QVERIFY(form != nullptr && !fixture.stopped);
    QVERIFY(fixture.boxes.calls().isEmpty());
    QCOMPARE(form->PanelCount, 8);

    QStringList labels;
    for (int i = 0; i < 8; ++i) {
        const TFormOneSound& player = *form->Players[std::size_t(i)];
        const DemoPlayer& demo = demoPlayers[i];
        QCOMPARE(player.LabelFileName->Caption(), demoDir + '/' + demo.file);
        QVERIFY2(form->Channels[std::size_t(i)].Handle != 0, demo.file);
        QCOMPARE(player.PanelStatus->Tag, vk::F1 + i);
        QCOMPARE(player.PanelStatus->Caption(), QString("F%1").arg(i + 1));
        QCOMPARE(player.CheckBoxLoop->isChecked(), demo.looped);
        QVERIFY(player.TrackBar1->value() < 60); // audible
        QCOMPARE(player.LabelDevice->Tag, 0);
        QVERIFY(!player.LabelName->Caption().isEmpty());
        labels << player.LabelName->Caption();
    }
    labels.removeDuplicates();
    QCOMPARE(labels.size(), 8);

    // The window shows every player without scrolling.
    form->show();
    auto* area = form->findChild<QScrollArea*>();
    QVERIFY(area != nullptr);
    const QSize visible = area->viewport()->size();
    for (const TFormOneSound* player : form->Players) {
        QVERIFY2(player->geometry().right() < visible.width() &&
                     player->geometry().bottom() < visible.height(),
                 qPrintable(QString("player at (%1, %2) outside %3 x %4")
                                .arg(player->x())
                                .arg(player->y())
                                .arg(visible.width())
                                .arg(visible.height())));
    }
}

// F1 to F8 start their players, Shift with the key stops one, Shift+Esc stops them all.
void DemoSessionTest::hotkeysPlayAndStop() {
    FormFixture fixture;
    QVERIFY(QFile::copy(demoDir + "/setup.ini", fixture.setupIni()));
    TForm1* form = fixture.start();
    QVERIFY(form != nullptr);
    for (int i = 0; i < 8; ++i) {
        int key = vk::F1 + i;
        form->FormKeyDown(key, Qt::NoModifier);
        const float playing = peakOf(fixture.pull(1, 24000));
        QVERIFY2(playing > 0.02f, qPrintable(QString("F%1: peak %2").arg(i + 1).arg(playing)));
        key = vk::F1 + i;
        form->FormKeyDown(key, Qt::ShiftModifier);
        fixture.pull(1, 1024); // the stop ramps out
        QCOMPARE(peakOf(fixture.pull(1, 4800)), 0.0f);
    }
    for (int i = 0; i < 8; ++i) {
        int key = vk::F1 + i;
        form->FormKeyDown(key, Qt::NoModifier);
    }
    QVERIFY(peakOf(fixture.pull(1, 4800)) > 0.02f);
    int escape = vk::Escape;
    form->FormKeyDown(escape, Qt::ShiftModifier);
    fixture.pull(1, 1024);
    QCOMPARE(peakOf(fixture.pull(1, 4800)), 0.0f);
}

QTEST_MAIN(DemoSessionTest)
#include "demo_session_test.moc"
