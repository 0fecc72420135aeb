// One player: its design layout, its values at creation and its handlers, on a real
// stream through the virtual sound card.
#include "form_fixture.h"
#include "look.h"
#include "parentsoundform.h"

#include <QTest>

#include <cmath>

using rondelia::testing::FormFixture;

namespace {

float peak(const std::vector<float>& samples) {
    float most = 0;
    for (float s : samples) most = std::max(most, std::abs(s));
    return most;
}

// A main window with one player holding a tone that plays.
struct PlayingPlayer {
    FormFixture fixture;
    TForm1* form = nullptr;
    TFormOneSound* player = nullptr;
    HSTREAM stream = 0;

    PlayingPlayer() {
        const QString tone = fixture.writeTone("tone.wav", 2.0);
        fixture.writeFile("setup.ini",
                          "[common]\r\npanels=1\r\n[panel0]\r\nwavfile=" + tone.toUtf8() + "\r\n");
        form = fixture.start();
        player = form->Players[0];
        stream = form->Channels[0].Handle;
        BASS_ChannelPlay(stream, true);
    }
    // The loudest sample of the next buffer after one that settles a volume ramp.
    float level() {
        fixture.pull(1, 480);
        return peak(fixture.pull(1, 480));
    }
};

} // namespace

class ParentSoundFormTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { rondelia::platform::applyProgramLook(); }

    void designLayout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<bool>("hidden");
        QTest::addRow("Panel1") << "Panel1" << QRect(0, 0, 257, 89) << false;
        QTest::addRow("ButtonPlay") << "ButtonPlay" << QRect(8, 57, 33, 25) << false;
        QTest::addRow("ButtonStop") << "ButtonStop" << QRect(48, 57, 33, 25) << false;
        QTest::addRow("PanelStatus") << "PanelStatus" << QRect(85, 57, 33, 25) << false;
        QTest::addRow("TrackBar1") << "TrackBar1" << QRect(224, 1, 25, 80) << false;
        QTest::addRow("CheckBoxLoop") << "CheckBoxLoop" << QRect(128, 62, 49, 17) << false;
        QTest::addRow("LabelFileName") << "LabelFileName" << QRect(32, 40, 3, 13) << true;
        QTest::addRow("LabelDevice") << "LabelDevice" << QRect(24, 40, 60, 13) << true;
        QTest::addRow("LabelCrossFade") << "LabelCrossFade" << QRect(120, 40, 76, 13) << true;
    }
    void designLayout() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(bool, hidden);
        TFormOneSound player;
        const auto* widget = player.findChild<QWidget*>(name);
        QVERIFY(widget);
        QCOMPARE(widget->geometry(), geometry);
        QCOMPARE(widget->isHidden(), hidden);
        QVERIFY(name == "Panel1" || widget->parentWidget() == player.Panel1);
    }

    void valuesAtCreation() {
        TFormOneSound p;
        QCOMPARE(p.size(), QSize(261, 97));
        QCOMPARE(p.LabelNumber->text(), QStringLiteral("0"));
        QCOMPARE(p.LabelTime->text(), QStringLiteral("00:00"));
        for (const auto* label : {p.LabelName, p.LabelShortFileName, p.LabelFileName})
            QCOMPARE(label->text(), QString());
        QCOMPARE(p.PanelStatus->Caption(), QString());
        QCOMPARE(p.PanelStatus->Color(), QColor(Qt::red));
        for (int tag :
             {p.PanelStatus->Tag, p.LabelDevice->Tag, p.LabelTime->Tag, p.LabelCrossFade->Tag})
            QCOMPARE(tag, 0);
        QVERIFY(!p.CheckBoxLoop->isChecked());
        QCOMPARE(p.TrackBar1->value(), 0);
        QCOMPARE(p.TrackBar1->minimum(), 0);
        QCOMPARE(p.TrackBar1->maximum(), 100);
        QCOMPARE(p.TrackBar1->orientation(), Qt::Vertical);
        QVERIFY(p.TrackBar1->invertedAppearance()); // 0, full volume, at the top
        QVERIFY(p.LabelName->font().bold());
        QVERIFY(p.LabelTime->font().bold());
        QCOMPARE(p.LabelName->font().pixelSize(), 15);
        QCOMPARE(p.LabelTime->font().pixelSize(), 13);
        QCOMPARE(p.LabelNumber->font().pixelSize(), rondelia::platform::kTextPixels);
    }

    // The fader sets the stream's volume at once: 100 - position, as a linear gain.
    void faderSetsVolume() {
        PlayingPlayer p;
        const float full = p.level();
        QVERIFY(full > 0.4f);
        p.player->TrackBar1->setValue(50);
        QVERIFY(std::abs(p.level() - full / 2) < 0.02f);
        p.player->TrackBar1->setValue(100);
        QCOMPARE(p.level(), 0.0f);
        p.player->TrackBar1->setValue(0);
        QVERIFY(std::abs(p.level() - full) < 0.02f);
    }

    // The one rule from fader and fade factor to the stream's volume, which the fader, a
    // start and every fading tick share.
    void volumeOfFaderAndFade_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<double>("fade");
        QTest::addColumn<int>("volume");
        QTest::addRow("top") << 0 << 1.0 << 100;
        QTest::addRow("bottom") << 100 << 1.0 << 0;
        QTest::addRow("30 down") << 30 << 1.0 << 70;
        QTest::addRow("half faded") << 0 << 0.5 << 50;
        QTest::addRow("truncated, not rounded") << 1 << 0.5 << 49;
        QTest::addRow("just short of full") << 0 << 0.999 << 99;
        QTest::addRow("just short of a step") << 40 << 0.9999 << 59;
        QTest::addRow("fade used up") << 20 << 0.0 << 0;
        QTest::addRow("silent fader fading") << 100 << 0.5 << 0;
    }
    void volumeOfFaderAndFade() {
        QFETCH(int, position);
        QFETCH(double, fade);
        QFETCH(int, volume);
        QCOMPARE(streamVolumeOf(position, fade), volume);
        if (fade == 1.0) QCOMPARE(streamVolumeOf(position), volume);
    }

    void loopBoxSetsStreamFlag() {
        PlayingPlayer p;
        BASS_CHANNELINFO info;
        p.player->CheckBoxLoop->click();
        QVERIFY(BASS_ChannelGetInfo(p.stream, &info));
        QCOMPARE(info.flags & BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP);
        QCOMPARE(BASS_ChannelIsActive(p.stream), BASS_ACTIVE_PLAYING); // not restarted
        p.player->CheckBoxLoop->click();
        QVERIFY(BASS_ChannelGetInfo(p.stream, &info));
        QCOMPARE(info.flags & BASS_SAMPLE_LOOP, 0u);
    }

    void counterPressTogglesTimeMode_data() {
        QTest::addColumn<int>("before");
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<int>("after");
        QTest::addRow("remaining, left") << 0 << Qt::LeftButton << -1;
        QTest::addRow("remaining, right") << 0 << Qt::RightButton << -1;
        QTest::addRow("elapsed, middle") << -1 << Qt::MiddleButton << 0;
        QTest::addRow("any other value counts as elapsed") << 5 << Qt::LeftButton << 0;
    }
    void counterPressTogglesTimeMode() {
        QFETCH(int, before);
        QFETCH(Qt::MouseButton, button);
        QFETCH(int, after);
        TFormOneSound p;
        p.LabelTime->Tag = before;
        QTest::mousePress(p.LabelTime, button);
        QCOMPARE(p.LabelTime->Tag, after);
    }

    // A label or file name longer than its room keeps its whole caption and is shown cut
    // before the widget beside it: the label at its end, the file name at its start, so
    // that the file's own name shows. Each row reaches its view from the other one.
    void longTextsShownCutInTheirRoom_data() {
        QTest::addColumn<bool>("compact");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("neighbour");
        QTest::addColumn<bool>("keepsEnd");
        QTest::addRow("full, label") << false << "LabelName"
                                     << "TrackBar1" << false;
        QTest::addRow("full, file name") << false << "LabelShortFileName"
                                         << "TrackBar1" << true;
        QTest::addRow("compact, label") << true << "LabelName"
                                        << "PanelStatus" << false;
    }
    void longTextsShownCutInTheirRoom() {
        QFETCH(bool, compact);
        QFETCH(QString, name);
        QFETCH(QString, neighbour);
        QFETCH(bool, keepsEnd);
        FormFixture fixture;
        fixture.writeFile("setup.ini", QByteArray("[common]\r\npanels=1\r\nsqueezed=") +
                                           (compact ? "0" : "1") + "\r\n");
        TForm1* form = fixture.start();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        if (compact)
            form->ViewCompactClick();
        else
            form->ViewNormalClick();
        TFormOneSound& player = *form->Players[0];
        auto* label = player.findChild<rondelia::platform::TLabel*>(name);
        const auto* beside = player.findChild<QWidget*>(neighbour);
        QVERIFY(label && beside);

        const QString caption =
            QStringLiteral("...Начало ") + QString(40, u'Ш') + QStringLiteral(" конец.mp3");
        label->setCaption(caption);
        QCOMPARE(label->Caption(), caption);
        QVERIFY2(label->geometry().right() < beside->x(), qPrintable(label->objectName()));
        const QString shown = label->shownText();
        QVERIFY(QFontMetrics(label->font()).horizontalAdvance(shown) <= label->width());
        if (keepsEnd)
            QVERIFY2(shown.startsWith(u'…') && shown.endsWith(QStringLiteral(" конец.mp3")),
                     qPrintable(shown));
        else
            QVERIFY2(shown.startsWith(QStringLiteral("...Нач")) && shown.endsWith(u'…'),
                     qPrintable(shown));

        label->setCaption(QStringLiteral("Гонг"));
        QCOMPARE(label->shownText(), QStringLiteral("Гонг"));
    }

    // A label given its caption while hidden sizes itself to it once shown: the compact
    // view hides the short file name and the full view shows it; the file path is never
    // shown by the program, but would be as long as its text.
    void labelSetWhileHiddenFitsWhenShown_data() {
        QTest::addColumn<QString>("name");
        QTest::addRow("short file name, by the full view") << "LabelShortFileName";
        QTest::addRow("file path, shown by hand") << "LabelFileName";
    }
    void labelSetWhileHiddenFitsWhenShown() {
        QFETCH(QString, name);
        FormFixture fixture;
        fixture.writeFile("setup.ini", "[common]\r\npanels=1\r\nsqueezed=1\r\n");
        TForm1* form = fixture.start();
        TFormOneSound& player = *form->Players[0];
        auto* label = player.findChild<rondelia::platform::TLabel*>(name);
        QVERIFY(label && label->isHidden());
        const QSize before = label->size();
        label->setCaption(QStringLiteral("...эфир/отбивка-01.mp3"));
        if (label == player.LabelShortFileName)
            form->ViewNormalClick();
        else
            label->show();
        QVERIFY(!label->isHidden());
        QVERIFY(label->size() != before);
        QCOMPARE(label->size(), label->sizeHint());
    }

    // In the compact view the loop box's frame reaches over the counter: a press on any
    // digit that the counter shows is the counter's, one on the "L" the loop box's.
    void compactCounterTakesPressesOnAllItsDigits() {
        FormFixture fixture;
        fixture.writeFile("setup.ini", "[common]\r\npanels=1\r\nsqueezed=1\r\n");
        TForm1* form = fixture.start();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        const TFormOneSound& player = *form->Players[0];
        const QRect counter = player.LabelTime->geometry();
        const QRect loop = player.CheckBoxLoop->geometry();
        QVERIFY(loop.intersects(counter)); // the design's frames overlap
        QCOMPARE(player.Panel1->childAt(counter.left() + 1, counter.center().y()),
                 player.LabelTime);
        QCOMPARE(player.Panel1->childAt(counter.left() - 3, loop.center().y()),
                 player.CheckBoxLoop);
    }

    // Presses on the panel's widgets stay with them; only its bare surface gets its own.
    void pressesReachPanelOnlyOnItsSurface_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<bool>("reachesPanel");
        for (const char* name :
             {"LabelNumber", "LabelName", "LabelShortFileName", "LabelTime", "ButtonPlay",
              "ButtonStop", "PanelStatus", "TrackBar1", "CheckBoxLoop"})
            QTest::addRow("%s right", name)
                << QString::fromLatin1(name) << Qt::RightButton << false;
        QTest::addRow("label left") << "LabelName" << Qt::LeftButton << false;
        QTest::addRow("surface right") << "Panel1" << Qt::RightButton << true;
        QTest::addRow("surface left") << "Panel1" << Qt::LeftButton << true;
    }
    void pressesReachPanelOnlyOnItsSurface() {
        QFETCH(QString, target);
        QFETCH(Qt::MouseButton, button);
        QFETCH(bool, reachesPanel);
        TFormOneSound p;
        p.LabelName->setCaption(QStringLiteral("Jingle"));
        p.LabelShortFileName->setCaption(QStringLiteral("...tone.wav"));
        p.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p));
        QList<Qt::MouseButton> panelPresses;
        p.Panel1->OnMouseDown = [&](Qt::MouseButton b) { panelPresses << b; };
        auto* widget = p.findChild<QWidget*>(target);
        // The surface: a spot of the panel that no widget covers.
        const QPoint at = target == "Panel1" ? QPoint(150, 40) : widget->rect().center();
        QVERIFY(target != "Panel1" || p.Panel1->childAt(at) == nullptr);
        QTest::mousePress(widget, button, {}, at);
        QTest::mouseRelease(widget, button, {}, at);
        QCOMPARE(panelPresses,
                 reachesPanel ? QList<Qt::MouseButton>{button} : QList<Qt::MouseButton>{});
    }
};

QTEST_MAIN(ParentSoundFormTest)
#include "parentsoundform_test.moc"
