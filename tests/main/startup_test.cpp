// The start-up in its order, the main window's menu, and the two ways of ending.
#include "form_fixture.h"
#include "parentsoundform.h"

#include <QFileInfo>
#include <QTest>

using rondelia::testing::FormFixture;
using rondelia::testing::stereoDevice;

namespace {

// The visible File menu, separators as "-".
QStringList visibleItems(const QMenu* menu) {
    // Hidden actions are skipped, and separators are shown as "-" so a whole menu compares as one
    // list.
    QStringList items;
    for (const QAction* item : menu->actions())
        if (item->isVisible()) items << (item->isSeparator() ? QStringLiteral("-") : item->text());
    return items;
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    // The second device fails to initialise. The 3 given to stereoDevice appears on the message's
    // second line.
    void failedDeviceStopsBeforeAnyPlayer() {
        FormFixture fixture({stereoDevice("Card"), stereoDevice("Broken", 3)});
        const QByteArray setup = "[common]\r\npanels=2\r\n";
        fixture.writeFile("setup.ini", setup);
        int playersWhenShown = -1;
        QList<rondelia::platform::MessageBoxCall> shown;
        // The hook records each box and how many players existed when it showed. The previous hook
        // is restored right after start.
        const auto previous = rondelia::platform::setMessageBoxHook(
            [&](const rondelia::platform::MessageBoxCall& call) {
                shown << call;
                playersWhenShown = int(Form1->Players.size());
            });
        TForm1* form = fixture.start();
        rondelia::platform::setMessageBoxHook(previous);

        // Start-up stops at the failed device: no players are created and the timer is not
        // started. setup.ini keeps its bytes, so it was not rewritten.
        QVERIFY(fixture.stopped);
        QVERIFY(form->Players.empty()); // no later step ran
        QVERIFY(!form->Timer1->isActive());
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, QStringLiteral("Не могу инициализировать устройство2\r\n3"));
        QCOMPARE(shown[0].caption, QStringLiteral("ERROR"));
        QCOMPARE(shown[0].icon, QMessageBox::Critical);
        // No player existed when the box showed, so device start-up comes before player creation.
        QCOMPARE(playersWhenShown, 0);
        QCOMPARE(fixture.readFile("setup.ini"), setup);
    }

    void wrongVersionAsksToEndAndStartUpGoesOn() {
        FormFixture fixture;
        // A library version other than 0x02030000 is set only for this start, then restored. The
        // box asks the program to end once, yet start-up still makes its device, its one default
        // player and the timer.
        rondelia::audio::setLibraryVersion(0x02040000);
        TForm1* form = fixture.start();
        rondelia::audio::setLibraryVersion(0x02030000);
        QVERIFY(form != nullptr);
        QCOMPARE(fixture.boxes.calls().size(), 1);
        QCOMPARE(fixture.boxes.calls()[0].text, QStringLiteral("Проблема с библиотекой BASS"));
        QCOMPARE(fixture.boxes.calls()[0].caption, QStringLiteral("Неверная версия библиотеки"));
        QCOMPARE(fixture.boxes.calls()[0].icon, QMessageBox::NoIcon);
        QCOMPARE(fixture.endRequests, 1);
        QCOMPARE(form->DeviceCount, 1);
        QCOMPARE(form->Players.size(), std::size_t(1));
        QVERIFY(form->Timer1->isActive());
    }

    // Two stereo devices give two outputs. Each of the five players is tagged with its index,
    // labelled from 1, placed in the grid and left visible, with no stream and a fade of 1.0. The
    // form's Tag mirrors PanelCount.
    void playersCreatedNumberedAndSlotted() {
        FormFixture fixture({stereoDevice("Card"), stereoDevice("Second")});
        fixture.writeFile("setup.ini", "[common]\r\npanels=5\r\n");
        TForm1* form = fixture.start();
        QVERIFY(fixture.boxes.calls().isEmpty());
        QCOMPARE(Form1, form);
        QCOMPARE(form->PanelCount, 5);
        QCOMPARE(form->Tag, 5);
        QCOMPARE(form->DeviceCount, 2);
        QCOMPARE(form->OutputCount, 2);
        QCOMPARE(form->Channels.size(), std::size_t(5));
        for (int i = 0; i < 5; ++i) {
            const TFormOneSound* player = form->Players[std::size_t(i)];
            QCOMPARE(player->Tag, i);
            QCOMPARE(player->LabelNumber->text(), QString::number(i + 1));
            QCOMPARE(player->parentWidget(), form->grid());
            QVERIFY(!player->isHidden());
            QCOMPARE(form->Channels[std::size_t(i)].Handle, HSTREAM(0));
            QCOMPARE(form->Channels[std::size_t(i)].Fade, 1.0);
        }
        QVERIFY(form->Timer1->isActive());
        QCOMPARE(form->Timer1->interval(), 50);
    }

    // No setup.ini, or a count that is not a number, gives 1 player. Zero and negative counts give
    // 0 players.
    void playerCount_data() {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<int>("players");
        QTest::addRow("no setup.ini") << QByteArray() << 1;
        QTest::addRow("zero") << QByteArray("[common]\r\npanels=0\r\n") << 0;
        QTest::addRow("negative") << QByteArray("[common]\r\npanels=-3\r\n") << 0;
        QTest::addRow("not a number") << QByteArray("[common]\r\npanels=many\r\n") << 1;
    }
    void playerCount() {
        QFETCH(QByteArray, setup);
        QFETCH(int, players);
        FormFixture fixture;
        if (!setup.isNull()) fixture.writeFile("setup.ini", setup);
        TForm1* form = fixture.start();
        QCOMPARE(form->PanelCount, players);
        QCOMPARE(form->Tag, players);
        QCOMPARE(int(form->Players.size()), players);
        QCOMPARE(int(form->Channels.size()), players);
        if (players > 0) QCOMPARE(form->Players[0]->pos(), QPoint(5, 5));
        // When the row wrote no setup.ini, start-up does not create one.
        QVERIFY(!QFileInfo::exists(fixture.setupIni()) || !setup.isNull()); // reading makes none
        form->close();
        // Close writes the count actually used, for example panels=0 for panels=-3.
        QVERIFY(fixture.readFile("setup.ini").contains("panels=" + QByteArray::number(players)));
    }

    void menusAfterStartUp() {
        FormFixture fixture;
        TForm1* form = fixture.start();
        // Three menus, then "О программе": a command on the menu bar itself; the remote
        // control's "Пульт" comes last, after every item of the window's own.
        QStringList bar;
        for (const QAction* item : form->MainMenu1->actions()) bar << item->text();
        QCOMPARE(bar, (QStringList{"Файл", "Вид", "Режим Solo", "О программе", "Пульт"}));
        QCOMPARE(form->File1->menuAction(), form->MainMenu1->actions().at(0));
        QCOMPARE(form->N1->menuAction(), form->MainMenu1->actions().at(1));
        QCOMPARE(form->ModeMenu->menuAction(), form->MainMenu1->actions().at(2));
        QCOMPARE(form->About1, form->MainMenu1->actions().at(3));
        QCOMPARE(form->About1->menu(), nullptr);
        QCOMPARE(form->About1->objectName(), QStringLiteral("About1"));
        QCOMPARE(
            visibleItems(form->File1),
            (QStringList{"Загрузить сеанс из файла", "Сохранить сеанс в файл", "-", "-", "Выход"}));
        // The 15 actions are load, save, a separator, the ten hidden recent items, a separator and
        // exit.
        QCOMPARE(form->File1->actions().size(), 15); // the ten hidden recent items between
        QCOMPARE(visibleItems(form->N1), (QStringList{"Обычный", "Сжатый"}));
        QCOMPARE(visibleItems(form->ModeMenu),
                 (QStringList{"Режим SOLO выключен",
                              "Режим SOLO включен, исключая закольцованные семплы",
                              "Режим SOLO включен, включая закольцованные семплы", "-",
                              "Настройка времени перехода для всех плейеров сразу"}));
        QCOMPARE(form->SoloOff->Tag, 0);
        QCOMPARE(form->SoloWithoutLooped->Tag, 1);
        QCOMPARE(form->SoloWithLooped->Tag, 2);
        QVERIFY(form->ViewNormal->isChecked());
        QVERIFY(!form->ViewCompact->isChecked());
        QVERIFY(form->SoloOff->isChecked());
        // Separators do not collapse, so both show even while every recent item between them is
        // hidden.
        QVERIFY(!form->File1->separatorsCollapsible());
        QCOMPARE(form->saveDialog()->defaultSuffix(), QStringLiteral("wpg"));
        // Recent item k is tagged k and sits at index k+2, after load, save and the first
        // separator.
        for (int k = 1; k <= 10; ++k) {
            QCOMPARE(form->RecentItems[std::size_t(k - 1)]->Tag, k);
            QCOMPARE(form->File1->actions().indexOf(form->RecentItems[std::size_t(k - 1)]), k + 2);
        }
    }

    // "Выход" ends through the event loop without the close handler: nothing is written.
    // Closing the window writes setup.ini.
    void exitWritesNothingCloseWrites() {
        FormFixture fixture;
        const QByteArray setup = "[common]\r\npanels=1\r\n[panel0]\r\ncaption=Before\r\n";
        fixture.writeFile("setup.ini", setup);
        {
            // The form is built directly rather than through fixture.start. Exit ends the event
            // loop, exec returns, and the form is destroyed at the end of the block.
            TForm1Environment environment;
            environment.setupIniPath = fixture.setupIni();
            TForm1 form(environment); // the program's own request to end
            form.show();
            form.Players[0]->LabelName->setCaption(QStringLiteral("After"));
            form.Exit1->trigger();
            QApplication::exec();
        }
        // setup.ini still has "Before", so the exit path wrote nothing.
        QCOMPARE(fixture.readFile("setup.ini"), setup);
        rondelia::audio::useBackend(fixture.backend); // frees the devices left initialised

        // A close through the fixture writes setup.ini with the changed caption.
        TForm1* form = fixture.start();
        form->Players[0]->LabelName->setCaption(QStringLiteral("After"));
        form->close();
        QVERIFY(fixture.readFile("setup.ini").contains("caption=After\r\n"));
    }

    // A version failure ends the program as soon as its event loop runs, without closing.
    void wrongVersionEndsWithoutClose() {
        FormFixture fixture;
        fixture.writeFile("setup.ini", "[common]\r\npanels=1\r\n");
        // The wrong version is in force only while the form is built. It is restored before show,
        // and exec returns once the program's own request to end takes effect.
        rondelia::audio::setLibraryVersion(0x01000000);
        {
            TForm1Environment environment;
            environment.setupIniPath = fixture.setupIni();
            TForm1 form(environment);
            rondelia::audio::setLibraryVersion(0x02030000);
            form.show();
            QApplication::exec();
        }
        // setup.ini is unchanged because the window was never closed.
        QCOMPARE(fixture.readFile("setup.ini"), QByteArray("[common]\r\npanels=1\r\n"));
    }
};

// QTEST_MAIN runs every private slot in order, and the moc include supplies the Q_OBJECT code for
// this class.
QTEST_MAIN(StartupTest)
#include "startup_test.moc"
