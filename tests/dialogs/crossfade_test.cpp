// One fade time for all players: the dialog, and which values it applies.
#include "CrossfadeTime.h"
#include "form_fixture.h"
#include "modal.h"
#include "parentsoundform.h"

#include <QTest>

using rondelia::testing::FormFixture;
using rondelia::testing::whenModalNamed;

namespace {

// Starts the main window from a session with three players whose fade times differ (100, 10000,
// 500), so a value applied to all of them shows on each.
struct ThreePlayers {
    FormFixture fixture;
    TForm1* form = nullptr;
    ThreePlayers() {
        fixture.writeFile("setup.ini",
                          "[common]\r\npanels=3\r\n[panel0]\r\ncrossfade=100\r\n"
                          "[panel1]\r\ncrossfade=10000\r\n[panel2]\r\ncrossfade=500\r\n");
        form = fixture.start();
    }
    // Reads each player's fade time from its LabelCrossFade Tag, in player order.
    QList<int> fadeTimes() const {
        QList<int> times;
        for (const TFormOneSound* p : form->Players) times << p->LabelCrossFade->Tag;
        return times;
    }
    // Runs the menu command; `answer` acts on the dialog once it is up.
    void run(std::function<void(TFormCrossfade&)> answer) {
        // After answer, the dialog is rejected if it is still visible, so trigger() returns even
        // when answer did not close it.
        whenModalNamed(QStringLiteral("FormCrossfade"), [answer](QWidget* window) {
            auto& dialog = *static_cast<TFormCrossfade*>(window);
            answer(dialog);
            if (dialog.isVisible()) dialog.reject();
        });
        form->CrossfadeAdjusting->trigger();
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }
};

} // namespace

class CrossfadeTest : public QObject {
    Q_OBJECT

private slots:
    // Built without a parent and never shown. OK must be the default button, because Enter in
    // Edit1 relies on it in values().
    void layout() {
        TFormCrossfade d(nullptr);
        QCOMPARE(d.windowTitle(), QStringLiteral("Время перехода"));
        QCOMPARE(d.Label1->text(), QStringLiteral("Задайте время перехода в мс"));
        QCOMPARE(d.Edit1->geometry(), QRect(16, 32, 169, 21));
        QCOMPARE(d.BitBtn1->geometry(), QRect(24, 64, 73, 25));
        QCOMPARE(d.BitBtn2->geometry(), QRect(104, 64, 75, 25));
        QCOMPARE(d.BitBtn1->text(), QStringLiteral("OK"));
        QCOMPARE(d.BitBtn2->text(), QStringLiteral("Cancel"));
        QVERIFY(d.BitBtn1->isDefault());
        QCOMPARE(d.pos(), QPoint(244, 166));
    }

    void values_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("after");
        QTest::addColumn<QString>("report");
        // Players keep these session values for every refused entry.
        const QList<int> unchanged{100, 10000, 500};
        // Empty text leaves the field as the dialog fills it, so the preset 1000 is applied to all
        // three players.
        QTest::addRow("preset") << "" << QList<int>{1000, 1000, 1000} << "";
        // Accepted values lie strictly between 100 and 10000. 101 and 9999 apply, while 100,
        // 10000, 0, -1 and 20000 change nothing and report nothing.
        QTest::addRow("101") << "101" << QList<int>{101, 101, 101} << "";
        QTest::addRow("9999") << "9999" << QList<int>{9999, 9999, 9999} << "";
        // A leading $ reads the rest as hexadecimal: $FA is 15*16+10 = 250.
        QTest::addRow("$FA") << "$FA" << QList<int>{250, 250, 250} << "";
        for (const char* text : {"100", "10000", "0", "-1", "20000"})
            QTest::addRow("%s", text) << text << unchanged << "";
        // Text that is no integer at all changes nothing and adds exactly one report quoting the
        // text.
        QTest::addRow("letters") << "abc" << unchanged << "'abc' is not a valid integer value.";
        QTest::addRow("blank") << " " << unchanged << "' ' is not a valid integer value.";
    }
    void values() {
        QFETCH(QString, text);
        QFETCH(QList<int>, after);
        QFETCH(QString, report);
        ThreePlayers t;
        QString preset;
        t.run([&](TFormCrossfade& d) {
            preset = d.Edit1->text();
            // The preset is read before any text is typed, so every row also checks it.
            if (!text.isEmpty()) d.Edit1->setText(text);
            QTest::keyClick(d.Edit1, Qt::Key_Return); // OK is the default button
        });
        QCOMPARE(preset, QStringLiteral("1000"));
        QCOMPARE(t.fadeTimes(), after);
        // Only the unparsable rows expect a report in the fixture's collected messages.
        QCOMPARE(t.fixture.reports.texts(), report.isEmpty() ? QStringList() : QStringList{report});
    }

    void cancelChangesNothing_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "button";
        QTest::newRow("Esc") << "esc";
        QTest::newRow("close box") << "close";
    }
    // Each of three ways of closing without OK, after 2000 is typed, must leave every fade time as
    // the session set it.
    void cancelChangesNothing() {
        QFETCH(QString, how);
        ThreePlayers t;
        t.run([&](TFormCrossfade& d) {
            d.Edit1->setText("2000");
            if (how == "button")
                d.BitBtn2->click();
            else if (how == "esc")
                QTest::keyClick(d.Edit1, Qt::Key_Escape);
            else
                d.close();
            // Checked inside the handler, so a way that fails to close is caught here rather than
            // hidden by run's own reject.
            QVERIFY(!d.isVisible());
        });
        QCOMPARE(t.fadeTimes(), QList<int>({100, 10000, 500}));
    }

    // Each opening starts from "1000", whatever was typed the last time.
    void presetOnEveryOpening() {
        // The first run confirms 2000. The second only reads the field, which must show 1000
        // again.
        ThreePlayers t;
        t.run([](TFormCrossfade& d) {
            d.Edit1->setText("2000");
            d.BitBtn1->click();
        });
        QString preset;
        t.run([&](TFormCrossfade& d) { preset = d.Edit1->text(); });
        QCOMPARE(preset, QStringLiteral("1000"));
    }
};

QTEST_MAIN(CrossfadeTest)
#include "crossfade_test.moc"
