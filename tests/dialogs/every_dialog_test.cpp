// What every dialog does alike: the control it opens with, which Enter presses a button,
// and texts shown as they are.
#include "CrossfadeTime.h"
#include "about.h"
#include "form_fixture.h"
#include "keyrequest.h"
#include "modal.h"
#include "parentsoundform.h"
#include "setup.h"

#include <QFileDialog>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <memory>

using rondelia::testing::FormFixture;
using rondelia::testing::whenModalNamed;

namespace {

// Opens the dialog with object name `name` as the operator does (the key request, which
// the setup dialog owns in the program, straight over the main window), runs `action` on
// it once it is up and active, and closes it if it is still open.
void openAndAct(TForm1& form, const QString& name, const std::function<void(QDialog&)>& action) {
    whenModalNamed(name, [action](QWidget* window) {
        auto& dialog = *static_cast<QDialog*>(window);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        action(dialog);
        if (dialog.isVisible()) dialog.reject();
    });
    if (name == u"FormSetup") {
        QTest::mousePress(form.Players[0]->Panel1, Qt::RightButton, {}, QPoint(150, 40));
    } else if (name == u"FormCrossfade") {
        form.CrossfadeAdjusting->trigger();
    } else if (name == u"FormAbout") {
        form.About1->trigger();
    } else {
        TFormKeyRequest request(&form);
        request.exec();
    }
}

} // namespace

class EveryDialogTest : public QObject {
    Q_OBJECT

private slots:
    // The control with tab order 0 has the focus on opening; the key request has none
    // that takes it, so the window itself has it.
    void opensWithTheFirstTabStopFocused_data() {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("focused");
        QTest::addRow("setup: Загрузить") << "FormSetup"
                                          << "ButtonLoad";
        QTest::addRow("fade time: the edit box") << "FormCrossfade"
                                                 << "Edit1";
        QTest::addRow("About: OK") << "FormAbout"
                                   << "BitBtn1";
        QTest::addRow("key request: the window") << "FormKeyRequest"
                                                 << "FormKeyRequest";
    }
    void opensWithTheFirstTabStopFocused() {
        QFETCH(QString, dialog);
        QFETCH(QString, focused);
        FormFixture fixture;
        TForm1* form = fixture.start();
        form->show();
        QString found = QStringLiteral("(the dialog did not open)");
        openAndAct(*form, dialog, [&](QDialog&) {
            const QWidget* focus = QApplication::focusWidget();
            found = focus ? focus->objectName() : QStringLiteral("(nothing)");
        });
        QCOMPARE(found, focused);
    }

    // In the setup dialog as it opens, Space or Enter chooses a file instead of confirming
    // the dialog, which would recreate the player's stream and silence it on air. Enter
    // with a modifier held presses no button, neither the focused one nor the default.
    void keysOnTheSetupDialogAsOpened_data() {
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("choosesFile");
        const Qt::KeyboardModifiers none, keypad(Qt::KeypadModifier);
        QTest::addRow("Space") << Qt::Key_Space << none << true;
        QTest::addRow("Enter") << Qt::Key_Return << none << true;
        QTest::addRow("keypad Enter") << Qt::Key_Enter << keypad << true;
        QTest::addRow("Shift+Enter")
            << Qt::Key_Return << Qt::KeyboardModifiers(Qt::ShiftModifier) << false;
        QTest::addRow("Ctrl+Enter")
            << Qt::Key_Return << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
        QTest::addRow("Alt+Enter")
            << Qt::Key_Return << Qt::KeyboardModifiers(Qt::AltModifier) << false;
        QTest::addRow("logo key+Enter")
            << Qt::Key_Return << Qt::KeyboardModifiers(Qt::MetaModifier) << false;
        QTest::addRow("Shift+keypad Enter")
            << Qt::Key_Enter << (keypad | Qt::ShiftModifier) << false;
    }
    void keysOnTheSetupDialogAsOpened() {
        QFETCH(Qt::Key, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, choosesFile);
        FormFixture fixture;
        TForm1* form = fixture.start();
        form->show();
        bool fileChosen = false, stayedOpen = false;
        openAndAct(*form, QStringLiteral("FormSetup"), [&](QDialog& dialog) {
            // Fires inside the file dialog's own loop if the key opened one; otherwise
            // later, finding none.
            QTimer::singleShot(50, [&] {
                if (auto* open = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                    fileChosen = true;
                    open->reject();
                }
            });
            QTest::keyClick(QApplication::focusWidget(), key, modifiers);
            stayedOpen = dialog.isVisible();
        });
        QCOMPARE(fileChosen, choosesFile);
        QVERIFY(stayedOpen);
    }

    // In the fade-time dialog as it opens (the edit box focused), Enter confirms it through
    // the default button; with a modifier held it confirms nothing.
    void enterInTheFadeTimeDialog_data() {
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("confirms");
        const Qt::KeyboardModifiers none, keypad(Qt::KeypadModifier);
        QTest::addRow("Enter") << Qt::Key_Return << none << true;
        QTest::addRow("keypad Enter") << Qt::Key_Enter << keypad << true;
        QTest::addRow("Shift+Enter")
            << Qt::Key_Return << Qt::KeyboardModifiers(Qt::ShiftModifier) << false;
        QTest::addRow("Shift+keypad Enter")
            << Qt::Key_Enter << (keypad | Qt::ShiftModifier) << false;
        QTest::addRow("Ctrl+keypad Enter")
            << Qt::Key_Enter << (keypad | Qt::ControlModifier) << false;
    }
    void enterInTheFadeTimeDialog() {
        QFETCH(Qt::Key, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, confirms);
        FormFixture fixture;
        TForm1* form = fixture.start();
        form->show();
        const int before = form->Players[0]->LabelCrossFade->Tag;
        openAndAct(*form, QStringLiteral("FormCrossfade"), [&](QDialog& dialog) {
            static_cast<TFormCrossfade&>(dialog).Edit1->setText(QStringLiteral("2500"));
            QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        });
        QCOMPARE(form->Players[0]->LabelCrossFade->Tag, confirms ? 2500 : before);
    }

    // Every label of every window shows its text as it is: a player's label, a path or a
    // hotkey caption that looks like markup is never taken for it.
    void everyLabelIsPlainText_data() {
        QTest::addColumn<QString>("window");
        for (const char* window :
             {"main window", "FormSetup", "FormCrossfade", "FormAbout", "FormKeyRequest"})
            QTest::addRow("%s", window) << window;
    }
    void everyLabelIsPlainText() {
        QFETCH(QString, window);
        FormFixture fixture;
        TForm1* form = fixture.start();
        std::unique_ptr<QWidget> dialog;
        if (window == u"FormSetup") dialog = std::make_unique<TFormSetup>(form);
        if (window == u"FormCrossfade") dialog = std::make_unique<TFormCrossfade>(form);
        if (window == u"FormAbout") dialog = std::make_unique<TFormAbout>(form);
        if (window == u"FormKeyRequest") dialog = std::make_unique<TFormKeyRequest>(form);
        const QWidget* shown = dialog ? dialog.get() : form;
        const QList<QLabel*> labels = shown->findChildren<QLabel*>();
        QVERIFY(!labels.isEmpty());
        for (const QLabel* label : labels) {
            if (label->window() != shown) continue; // the setup's file dialog is Qt's own
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
        }
    }

    // In the setup dialog: the path and the hotkey caption, set from the player, show
    // their markup-like characters.
    void setupShowsPathAndHotkeyAsTheyAre() {
        FormFixture fixture;
        fixture.writeFile("setup.ini", "[common]\r\npanels=1\r\n[panel0]\r\n"
                                       "hotkeycode=65\r\nhotkeycaption=<b>A</b>\r\n");
        TForm1* form = fixture.start();
        const QString path = QStringLiteral("/shows/<i>evening</i> &amp; late.wav");
        form->Players[0]->LabelFileName->setCaption(path);
        QString shownPath, shownHotkey;
        int pathWidth = 0, pathTextWidth = 0;
        openAndAct(*form, QStringLiteral("FormSetup"), [&](QDialog& window) {
            auto& setup = static_cast<TFormSetup&>(window);
            shownPath = setup.LabelFileNameL->text();
            shownHotkey = setup.LabelHotKey->text();
            pathWidth = setup.LabelFileNameL->width();
            pathTextWidth = setup.LabelFileNameL->fontMetrics().horizontalAdvance(path);
        });
        QCOMPARE(shownPath, path);
        QCOMPARE(shownHotkey, QStringLiteral("<b>A</b>"));
        // Sized to the characters themselves: as markup it would be far narrower.
        QVERIFY2(pathWidth >= pathTextWidth,
                 qPrintable(QStringLiteral("%1 < %2").arg(pathWidth).arg(pathTextWidth)));
    }
};

QTEST_MAIN(EveryDialogTest)
#include "every_dialog_test.moc"
