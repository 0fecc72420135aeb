// The one way the windows make streams: on which device and speaker pair, with which
// flags, and when there is none; and a player's stream made anew from its widgets.
#include "form_fixture.h"
#include "parentsoundform.h"

#include <QTest>

#include <cmath>

using rondelia::audio::VirtualDevice;
using rondelia::testing::cardAndSurround;
using rondelia::testing::FormFixture;

namespace {

// The loudest sample of each channel of an interleaved mix.
std::vector<float> channelPeaks(const std::vector<float>& mix, int channels) {
    std::vector<float> peaks(std::size_t(channels), 0.0f);
    for (std::size_t i = 0; i < mix.size(); ++i) {
        float& most = peaks[i % std::size_t(channels)];
        most = std::max(most, std::abs(mix[i]));
    }
    return peaks;
}

// The channels of `device` that sound, as a list of indices.
QList<int> soundingChannels(const FormFixture& fixture, int device) {
    const int channels = fixture.backend->channels(device);
    const std::vector<float> peaks = channelPeaks(fixture.pull(device, 4800), channels);
    QList<int> sounding;
    for (int c = 0; c < channels; ++c)
        if (peaks[std::size_t(c)] > 0.1f) sounding << c;
    return sounding;
}

} // namespace

class StreamsTest : public QObject {
    Q_OBJECT

private slots:
    void createStreamOn_data() {
        QTest::addColumn<bool>("soundCards"); // false: a machine with no sound device
        QTest::addColumn<int>("output");
        QTest::addColumn<bool>("file");
        QTest::addColumn<int>("device"); // 0: no stream
        QTest::addColumn<DWORD>("pairFlag");
        QTest::addColumn<QList<int>>("channels");
        QTest::addRow("stereo card") << true << 0 << true << 1 << 0u << QList<int>{0, 1};
        QTest::addRow("front pair")
            << true << 1 << true << 2 << BASS_SPEAKER_N(1) << QList<int>{0, 1};
        QTest::addRow("rear pair")
            << true << 2 << true << 2 << BASS_SPEAKER_N(2) << QList<int>{2, 3};
        QTest::addRow("centre pair")
            << true << 3 << true << 2 << BASS_SPEAKER_N(3) << QList<int>{4, 5};
        QTest::addRow("beyond the list") << true << 4 << true << 0 << 0u << QList<int>{};
        QTest::addRow("negative output") << true << -1 << true << 0 << 0u << QList<int>{};
        QTest::addRow("no file") << true << 0 << false << 0 << 0u << QList<int>{};
        QTest::addRow("no sound device") << false << 0 << true << 0 << 0u << QList<int>{};
    }
    void createStreamOn() {
        QFETCH(bool, soundCards);
        QFETCH(int, output);
        QFETCH(bool, file);
        QFETCH(int, device);
        QFETCH(DWORD, pairFlag);
        QFETCH(QList<int>, channels);
        FormFixture fixture(soundCards ? cardAndSurround() : std::vector<VirtualDevice>{});
        fixture.writeFile("setup.ini", "[common]\r\npanels=1\r\n");
        TForm1* form = fixture.start();
        const QString tone = fixture.writeTone("tone.wav");

        const HSTREAM stream =
            form->CreateStreamOn(output, file ? tone : QString(), BASS_STREAM_AUTOFREE);
        if (device == 0) {
            QCOMPARE(stream, HSTREAM(0));
            return;
        }
        BASS_CHANNELINFO info;
        QVERIFY(BASS_ChannelGetInfo(stream, &info));
        QCOMPARE(info.flags & 0xFF000000u, pairFlag);
        QCOMPARE(info.flags & BASS_STREAM_AUTOFREE, BASS_STREAM_AUTOFREE); // the caller's, too
        QVERIFY(BASS_ChannelPlay(stream, false));
        QCOMPARE(soundingChannels(fixture, device), channels);
        QCOMPARE(soundingChannels(fixture, 3 - device), QList<int>{});
    }

    // Renewing frees the player's stream, silencing it, and makes a stopped one from the
    // output and file its widgets hold now.
    void renewStreamFollowsThePlayersWidgets() {
        FormFixture fixture(cardAndSurround());
        const QString tone = fixture.writeTone("tone.wav", 2.0);
        fixture.writeFile("setup.ini",
                          "[common]\r\npanels=1\r\n[panel0]\r\nwavfile=" + tone.toUtf8() + "\r\n");
        TForm1* form = fixture.start();
        TFormOneSound& player = *form->Players[0];
        const HSTREAM before = form->Channels[0].Handle;
        QVERIFY(BASS_ChannelPlay(before, true));
        QCOMPARE(soundingChannels(fixture, 1), (QList<int>{0, 1}));

        player.LabelDevice->Tag = 2;
        form->RenewStream(0);
        const HSTREAM after = form->Channels[0].Handle;
        QVERIFY(after != 0 && after != before);
        BASS_CHANNELINFO info;
        QVERIFY(!BASS_ChannelGetInfo(before, &info)); // freed
        QCOMPARE(BASS_ChannelIsActive(after), BASS_ACTIVE_STOPPED);
        fixture.pull(1, 480); // the old stream's short fade-out
        QCOMPARE(soundingChannels(fixture, 1), QList<int>{});
        QVERIFY(BASS_ChannelPlay(after, true));
        QCOMPARE(soundingChannels(fixture, 2), (QList<int>{2, 3}));

        player.LabelFileName->setCaption(QString());
        form->RenewStream(0);
        QCOMPARE(form->Channels[0].Handle, HSTREAM(0));
        QVERIFY(!BASS_ChannelGetInfo(after, &info));
    }

    // Without any sound device a session's files stay with their players, without streams,
    // so that the session is written back whole.
    void withoutSoundDeviceSessionKeepsItsFiles() {
        FormFixture fixture(std::vector<VirtualDevice>{});
        const QString tone = fixture.writeTone("tone.wav");
        fixture.writeFile(
            "setup.ini",
            "[common]\r\npanels=1\r\n[panel0]\r\ndeviceid=3\r\nwavfile=" + tone.toUtf8() + "\r\n");
        TForm1* form = fixture.start();
        QCOMPARE(form->OutputCount, 0);
        const TFormOneSound& player = *form->Players[0];
        QCOMPARE(player.LabelFileName->Caption(), tone);
        QCOMPARE(player.LabelShortFileName->Caption(), shortFileNameOf(tone));
        QCOMPARE(player.LabelDevice->Tag, 0);
        QCOMPARE(form->Channels[0].Handle, HSTREAM(0));
    }
};

QTEST_MAIN(StreamsTest)
#include "streams_test.moc"
