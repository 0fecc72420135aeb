// The About box: what it shows and what closes it.
#include "about.h"
#include "form_fixture.h"
#include "modal.h"

#include <QTest>

using rondelia::testing::FormFixture;
using rondelia::testing::whenModalNamed;

class AboutTest : public QObject {
    Q_OBJECT

private slots:
    // Builds the box without a parent and never shows it, so every value read here comes from
    // construction alone.
    void layout() {
        TFormAbout a(nullptr);
        QCOMPARE(a.windowTitle(), QStringLiteral("About Rondelia"));
        QCOMPARE(a.Label2->text(), QStringLiteral("V0.40"));
        QCOMPARE(a.Label2->pos(), QPoint(16, 104));
        QCOMPARE(a.BitBtn1->geometry(), QRect(176, 96, 75, 25));
        QCOMPARE(a.BitBtn1->text(), QStringLiteral("OK"));
        QCOMPARE(a.size(), QSize(431, 128));
        // Equal minimum and maximum sizes mean the 431 by 128 box cannot be resized.
        QCOMPARE(a.minimumSize(), a.maximumSize());
        QCOMPARE(a.pos(), QPoint(201, 143));
    }

    // What happens in the open box, sent to the focused control or to the box itself.
    void closes_data() {
        // Each row names an action, says whether keys go to the OK button (which has the focus
        // when the box opens) or to the box, and says whether the box must be closed afterwards.
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("toButton");
        QTest::addColumn<bool>("closes");
        // Key rows are added once for each target, so a key that closes the box must close it
        // whichever widget receives it. Row names carry the target, e.g. "Enter, button".
        for (bool toButton : {true, false}) {
            const char* where = toButton ? "button" : "box";
            QTest::addRow("Shift alone, %s", where) << "shift" << toButton << true;
            QTest::addRow("Enter, %s", where) << "enter" << toButton << true;
            QTest::addRow("Esc, %s", where) << "esc" << toButton << true;
            QTest::addRow("letter, %s", where) << "letter" << toButton << true;
            QTest::addRow("Tab, %s", where) << "tab" << toButton << false;
            QTest::addRow("arrow, %s", where) << "arrow" << toButton << false;
        }
        // Mouse rows aim at the box or a label directly, so toButton is false for all of them.
        QTest::addRow("click on the surface") << "surface" << false << true;
        QTest::addRow("right click on the surface") << "surface right" << false << false;
        QTest::addRow("middle click on the surface") << "surface middle" << false << false;
        QTest::addRow("left press, right click, left release") << "surface mixed" << false << true;
        QTest::addRow("click on the version") << "version" << false << false;
        QTest::addRow("click on a text") << "text" << false << false;
        QTest::addRow("OK") << "ok" << false << true;
    }
    void closes() {
        QFETCH(QString, what);
        QFETCH(bool, toButton);
        QFETCH(bool, closes);
        FormFixture fixture;
        TForm1* form = fixture.start();
        bool closed = false;
        // The box's exec() returns only once the handler hides it. The reject at the end ensures
        // that even when the action leaves the box open.
        whenModalNamed(QStringLiteral("FormAbout"), [&](QWidget* window) {
            auto& box = *static_cast<TFormAbout*>(window);
            QWidget* target = toButton ? static_cast<QWidget*>(box.BitBtn1) : &box;
            // Mouse rows click at (400, 110). That point is inside the 431 by 128 box and right of
            // the OK button's x range of 176 to 251, so the click lands on bare surface.
            if (what == "shift")
                QTest::keyPress(target, Qt::Key_Shift, Qt::ShiftModifier);
            else if (what == "enter")
                QTest::keyClick(target, Qt::Key_Return);
            else if (what == "esc")
                QTest::keyClick(target, Qt::Key_Escape);
            else if (what == "letter")
                QTest::keyClick(target, Qt::Key_Q);
            else if (what == "tab")
                QTest::keyClick(target, Qt::Key_Tab);
            else if (what == "arrow")
                QTest::keyClick(target, Qt::Key_Down);
            else if (what == "surface")
                QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(400, 110));
            else if (what == "surface right")
                QTest::mouseClick(&box, Qt::RightButton, {}, QPoint(400, 110));
            else if (what == "surface middle")
                QTest::mouseClick(&box, Qt::MiddleButton, {}, QPoint(400, 110));
            else if (what == "surface mixed") {
                // The primary button's click stands, whatever other button comes between.
                QTest::mousePress(&box, Qt::LeftButton, {}, QPoint(400, 110));
                // A right click while the left button is held must neither close the box nor
                // cancel the left button's pending click.
                QTest::mouseClick(&box, Qt::RightButton, {}, QPoint(400, 110));
                // Releasing the left button completes its click, and that click is what closes the
                // box.
                QTest::mouseRelease(&box, Qt::LeftButton, {}, QPoint(400, 110));
            } else if (what == "version")
                QTest::mouseClick(box.Label2, Qt::LeftButton, {}, QPoint(2, 2));
            else if (what == "text")
                QTest::mouseClick(box.Label1, Qt::LeftButton, {}, QPoint(2, 2));
            else if (what == "ok")
                box.BitBtn1->click();
            // Read before the cleanup below, which would hide the box in every case.
            closed = !box.isVisible();
            if (box.isVisible()) box.reject();
        });
        form->About1->trigger();
        // No modal window left means exec() has returned and trigger() is back, whether the action
        // or the cleanup closed the box.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QCOMPARE(closed, closes);
    }

    // "О программе" is a command on the menu bar itself: one click there opens the box.
    void opensFromTheMenuBar() {
        FormFixture fixture;
        TForm1* form = fixture.start();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        bool opened = false;
        whenModalNamed(QStringLiteral("FormAbout"), [&](QWidget* window) {
            opened = true;
            static_cast<TFormAbout*>(window)->reject();
        });
        // actionGeometry gives the command's rectangle on the menu bar. An empty one would mean
        // the command is not shown there, and a click at its center would hit nothing.
        const QRect title = form->MainMenu1->actionGeometry(form->About1);
        QVERIFY(!title.isEmpty());
        QTest::mouseClick(form->MainMenu1, Qt::LeftButton, {}, title.center());
        // Checked right after the click returns, so the box must have opened, and been closed by
        // the handler, while the click was handled.
        QVERIFY(opened);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }
};

QTEST_MAIN(AboutTest)
#include "about_test.moc"
