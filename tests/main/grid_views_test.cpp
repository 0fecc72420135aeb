// The grid of players in both views, and switching between the views.
#include "form_fixture.h"
#include "parentsoundform.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using rondelia::testing::FormFixture;

Q_DECLARE_METATYPE(QList<QPoint>)

namespace {

QList<QPoint> positions(const TForm1& form) {
    QList<QPoint> points;
    for (const TFormOneSound* player : form.Players) points << player->pos();
    return points;
}

QByteArray setupFor(int players, int width, bool compact) {
    return QStringLiteral("[common]\r\npanels=%1\r\nWidth=%2\r\nsqueezed=%3\r\n")
        .arg(players)
        .arg(width)
        .arg(compact ? 1 : 0)
        .toLatin1();
}

// Everything a view sets on a player, to compare one view's result with another's.
QStringList viewState(const TFormOneSound& p) {
    QStringList state;
    const auto geometry = [](const QWidget* w) {
        return QStringLiteral("%1,%2 %3x%4 %5")
            .arg(w->x())
            .arg(w->y())
            .arg(w->width())
            .arg(w->height())
            .arg(w->isHidden() ? "hidden" : "shown");
    };
    for (const QWidget* w : std::initializer_list<const QWidget*>{
             p.ButtonPlay, p.ButtonStop, p.TrackBar1, p.LabelShortFileName, p.LabelNumber,
             p.CheckBoxLoop, p.PanelStatus, p.LabelTime, p.LabelName, p.Panel1, &p, p.LabelFileName,
             p.LabelDevice, p.LabelCrossFade})
        state << w->objectName() + QLatin1Char(' ') + geometry(w);
    state << p.CheckBoxLoop->text();
    return state;
}

// The players whose status light the screen (what has been painted, not what would be)
// does not show in `colour` although the window shows the middle of it; and those that
// take repaint requests while out of view, or take none while in it.
QStringList unseenOrMisfollowed(TForm1& form, const QColor& colour) {
    for (int round = 0; round < 2; ++round) QApplication::processEvents(); // see below
    const QImage screen = form.screen()->grabWindow(form.winId()).toImage();
    const auto* area = form.findChild<QScrollArea*>();
    const QRect view(area->viewport()->mapTo(&form, QPoint(0, 0)), area->viewport()->size());
    QStringList wrong;
    for (const TFormOneSound* player : form.Players) {
        const QRect place(player->mapTo(&form, QPoint(0, 0)), player->size());
        const bool inView = place.intersects(view);
        if (player->updatesEnabled() != inView) wrong << player->objectName() + " follows";
        const QPoint middle =
            player->PanelStatus->mapTo(&form, player->PanelStatus->rect().center());
        if (view.contains(middle) && QColor(screen.pixel(middle)) != colour)
            wrong << player->objectName() + " shows " + QColor(screen.pixel(middle)).name();
    }
    return wrong;
}

void lightAll(TForm1& form, const QColor& colour) {
    for (TFormOneSound* player : form.Players) player->PanelStatus->setColor(colour);
}

} // namespace

class GridViewsTest : public QObject {
    Q_OBJECT

private slots:
    void gridRule_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<int>("players");
        QTest::addColumn<QList<QPoint>>("expected");
        QTest::addRow("901 full: three a row")
            << 901 << false << 7 << QList<QPoint>{{5, 5},     {266, 5},   {527, 5}, {5, 102},
                                                  {266, 102}, {527, 102}, {5, 199}};
        QTest::addRow("901 compact: four a row")
            << 901 << true << 5 << QList<QPoint>{{5, 5}, {199, 5}, {393, 5}, {587, 5}, {5, 52}};
        // At x = 266 the room left is W - 266; exactly twice the width keeps the row.
        QTest::addRow("room exactly twice the width")
            << 788 << false << 4 << QList<QPoint>{{5, 5}, {266, 5}, {527, 5}, {5, 102}};
        QTest::addRow("one pixel less")
            << 787 << false << 4 << QList<QPoint>{{5, 5}, {266, 5}, {5, 102}, {266, 102}};
        QTest::addRow("narrow: one column")
            << 500 << false << 3 << QList<QPoint>{{5, 5}, {5, 102}, {5, 199}};
        QTest::addRow("narrow compact")
            << 350 << true << 3 << QList<QPoint>{{5, 5}, {5, 52}, {5, 99}};
    }
    void gridRule() {
        QFETCH(int, width);
        QFETCH(bool, compact);
        QFETCH(int, players);
        QFETCH(QList<QPoint>, expected);
        FormFixture fixture;
        fixture.writeFile("setup.ini", setupFor(players, width, compact));
        TForm1* form = fixture.start();
        QCOMPARE(form->outerWidth(), width);
        QCOMPARE(positions(*form), expected);
        // Rows run on below the window, where the scroll bars reach them.
        const QRect last = form->Players.back()->geometry();
        QVERIFY(form->grid()->minimumWidth() >= last.right() + 1);
        QCOMPARE(form->grid()->minimumHeight(), last.bottom() + 1);
    }

    void resizingLaysOutAgain() {
        FormFixture fixture;
        fixture.writeFile("setup.ini", setupFor(4, 901, false));
        TForm1* form = fixture.start();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        form->setOuterWidth(600);
        QTRY_COMPARE(positions(*form), (QList<QPoint>{{5, 5}, {266, 5}, {5, 102}, {266, 102}}));
    }

    void compactAndBackRestoresEverything() {
        FormFixture fixture;
        fixture.writeFile("setup.ini", setupFor(2, 901, false));
        TForm1* form = fixture.start();
        const TFormOneSound& p = *form->Players[1];
        const QStringList full = viewState(p);

        form->ViewCompact->trigger();
        QVERIFY(form->Squeezed);
        QVERIFY(!form->ViewNormal->isChecked());
        QVERIFY(form->ViewCompact->isChecked());
        for (const QWidget* w : std::initializer_list<const QWidget*>{
                 p.ButtonPlay, p.ButtonStop, p.TrackBar1, p.LabelShortFileName, p.LabelNumber,
                 p.LabelFileName, p.LabelDevice, p.LabelCrossFade})
            QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
        QCOMPARE(p.CheckBoxLoop->geometry(), QRect(128, 13, 30, 17));
        QCOMPARE(p.CheckBoxLoop->text(), QStringLiteral("L"));
        QCOMPARE(p.PanelStatus->geometry(), QRect(85, 8, 33, 25));
        QCOMPARE(p.LabelTime->pos(), QPoint(150, 12));
        QCOMPARE(p.LabelName->pos(), QPoint(7, 8));
        QCOMPARE(p.Panel1->geometry(), QRect(0, 0, 190, 39));
        QCOMPARE(p.size(), QSize(194, 47));
        QCOMPARE(p.pos(), QPoint(199, 5));

        form->ViewCompact->trigger(); // the view in force again: the same result
        QVERIFY(form->ViewCompact->isChecked());
        QCOMPARE(p.size(), QSize(194, 47));

        form->ViewNormal->trigger();
        QVERIFY(!form->Squeezed);
        QVERIFY(form->ViewNormal->isChecked());
        QVERIFY(!form->ViewCompact->isChecked());
        QCOMPARE(viewState(p), full);
        QCOMPARE(p.CheckBoxLoop->geometry(), QRect(128, 60, 49, 17));
        QCOMPARE(p.CheckBoxLoop->text(), QStringLiteral("Loop"));
        QCOMPARE(p.size(), QSize(261, 97));
        QCOMPARE(p.pos(), QPoint(266, 5));
    }

    // A session's view changes the players and Squeezed, never the check marks.
    void compactSessionLeavesChecksAlone() {
        FormFixture fixture;
        fixture.writeFile("setup.ini", setupFor(1, 901, true));
        TForm1* form = fixture.start();
        QVERIFY(form->Squeezed);
        QCOMPARE(form->Players[0]->size(), QSize(194, 47));
        QVERIFY(form->ViewNormal->isChecked());
        QVERIFY(!form->ViewCompact->isChecked());
        form->MakeFull();
        QVERIFY(!form->Squeezed);
        QVERIFY(form->ViewNormal->isChecked());
        form->close();
        QVERIFY(fixture.readFile("setup.ini").contains("squeezed=0\r\n"));
    }

    // Players out of view take no repaint requests, so that a tick over a thousand of
    // them costs what the ones in view cost; however they come into view, the screen
    // shows what they hold then. (A player that is shown posts its repaint, whose
    // handling posts the window's: two rounds of events paint it.)
    void playersComingIntoViewShowTheirState() {
        FormFixture fixture;
        fixture.writeFile("setup.ini", setupFor(40, 640, false));
        TForm1* form = fixture.start();
        form->Timer1->stop(); // its tick would show the players' own lights: no stream, red
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QVERIFY(form->Players.front()->updatesEnabled());
        QVERIFY(!form->Players.back()->updatesEnabled());
        auto* scroll = form->findChild<QScrollArea*>()->verticalScrollBar();

        lightAll(*form, Qt::yellow);
        QCOMPARE(unseenOrMisfollowed(*form, Qt::yellow).join(u", "), QString());
        lightAll(*form, Qt::green);
        scroll->setValue(scroll->maximum());
        QCOMPARE(unseenOrMisfollowed(*form, Qt::green).join(u", "), QString());
        lightAll(*form, Qt::red);
        form->MakeShort();
        QCOMPARE(unseenOrMisfollowed(*form, Qt::red).join(u", "), QString());
        lightAll(*form, Qt::yellow);
        form->setOuterWidth(1000);
        form->setOuterHeight(700);
        QTRY_VERIFY(form->width() >= 900);
        QCOMPARE(unseenOrMisfollowed(*form, Qt::yellow).join(u", "), QString());
        lightAll(*form, Qt::green);
        scroll->setValue(0);
        form->MakeFull();
        QCOMPARE(unseenOrMisfollowed(*form, Qt::green).join(u", "), QString());
    }

    void viewsWithoutPlayers() {
        FormFixture fixture;
        fixture.writeFile("setup.ini", "[common]\r\npanels=0\r\n");
        TForm1* form = fixture.start();
        form->ViewCompact->trigger();
        QVERIFY(form->Squeezed);
        QVERIFY(form->ViewCompact->isChecked());
    }
};

QTEST_MAIN(GridViewsTest)
#include "grid_views_test.moc"
