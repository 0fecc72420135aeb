// The key request: its texts, and which keys give which hotkey.
#include "keyrequest.h"

#include <QTest>

class KeyRequestTest : public QObject {
    Q_OBJECT

private slots:
    // Constructs the request without showing it. Label2 must start hidden, empty and with Tag 0,
    // since it is where the request leaves its answer.
    void texts() {
        TFormKeyRequest r(nullptr);
        QCOMPARE(r.windowTitle(), QStringLiteral("Запрос Hot Key"));
        QCOMPARE(r.Label1->text(), QStringLiteral("Нажмите кнопку"));
        QCOMPARE(r.Label3->text(), QStringLiteral("Допускаются кнопки A-Z,  все цифровые кнопки,"));
        QCOMPARE(r.Label4->text(), QStringLiteral("функциональные кнопки"));
        QCOMPARE(r.Label5->text(),
                 QStringLiteral("Имейте в виду, что цифровые кнопки и кнопки на Numpad"));
        QCOMPARE(r.Label6->text(),
                 QStringLiteral("с точки зрения программы отличаются, не путайтесь!"));
        QVERIFY(r.Label2->isHidden());
        QCOMPARE(r.Label2->text(), QString());
        QCOMPARE(r.Label2->Tag, 0);
        QVERIFY(r.Label1->font().bold());
        QCOMPARE(r.Label1->font().pixelSize(), 16);
        QCOMPARE(r.pos(), QPoint(192, 107));
    }

    // One key pressed in the open request: what it gives, and whether the request closes.
    void keys_data() {
        // The key is stored as int and cast back to Qt::Key in keys().
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("closes");
        const Qt::KeyboardModifiers none;
        // A letter gives its capital as caption, along with its code, whatever modifier is held:
        // plain, Shift, Ctrl and Alt all give A and 65.
        QTest::addRow("A") << int(Qt::Key_A) << none << "A" << 65 << true;
        QTest::addRow("Shift+A") << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                 << "A" << 65 << true;
        QTest::addRow("Ctrl+A") << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::ControlModifier)
                                << "A" << 65 << true;
        QTest::addRow("Alt+A") << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::AltModifier) << "A"
                               << 65 << true;
        // Z is 90, that is 25 after A. Main-row digits give their own character, 5 being 53.
        QTest::addRow("Z") << int(Qt::Key_Z) << none << "Z" << 90 << true;
        QTest::addRow("main 5") << int(Qt::Key_5) << none << "5" << 53 << true;
        // The keypad modifier turns a digit into an n-prefixed caption with its own code: keypad 0
        // is 96 and keypad 5 is 101, five further on.
        QTest::addRow("keypad 5") << int(Qt::Key_5) << Qt::KeyboardModifiers(Qt::KeypadModifier)
                                  << "n5" << 101 << true;
        QTest::addRow("keypad 0") << int(Qt::Key_0) << Qt::KeyboardModifiers(Qt::KeypadModifier)
                                  << "n0" << 96 << true;
        // F1 to F12 give 112 to 123. Alt+F4 gives F4 (115) like any other function key and closes
        // the request.
        QTest::addRow("F1") << int(Qt::Key_F1) << none << "F1" << 112 << true;
        QTest::addRow("F12") << int(Qt::Key_F12) << none << "F12" << 123 << true;
        QTest::addRow("Alt+F4") << int(Qt::Key_F4) << Qt::KeyboardModifiers(Qt::AltModifier) << "F4"
                                << 115 << true;
        // Keys outside the accepted set leave the request open, with an empty caption and Tag 0.
        // These are a modifier alone, Space, Enter, Tab, arrows, F13 and punctuation.
        QTest::addRow("Shift alone")
            << int(Qt::Key_Shift) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "" << 0 << false;
        QTest::addRow("Space") << int(Qt::Key_Space) << none << "" << 0 << false;
        QTest::addRow("Enter") << int(Qt::Key_Return) << none << "" << 0 << false;
        QTest::addRow("Tab") << int(Qt::Key_Tab) << none << "" << 0 << false;
        QTest::addRow("Left") << int(Qt::Key_Left) << none << "" << 0 << false;
        QTest::addRow("Down") << int(Qt::Key_Down) << none << "" << 0 << false;
        QTest::addRow("F13") << int(Qt::Key_F13) << none << "" << 0 << false;
        QTest::addRow("comma") << int(Qt::Key_Comma) << none << "" << 0 << false;
        // Esc closes the request but gives no key.
        QTest::addRow("Esc") << int(Qt::Key_Escape) << none << "" << 0 << true;
    }
    void keys() {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, caption);
        QFETCH(int, code);
        QFETCH(bool, closes);
        TFormKeyRequest r(nullptr);
        r.show();
        QVERIFY(QTest::qWaitForWindowExposed(&r));
        // Sent to the request window itself, since none of its controls takes the focus.
        QTest::keyClick(&r, Qt::Key(key), modifiers);
        // Visibility after one key tells whether the request answered or was dismissed (closed) or
        // ignored the key (still open).
        QCOMPARE(r.isVisible(), !closes);
        QCOMPARE(r.Label2->Caption(), caption);
        QCOMPARE(r.Label2->Tag, code);
    }

    // Shift held, then A: the Shift press leaves it open, A answers.
    void shiftThenLetter() {
        TFormKeyRequest r(nullptr);
        r.show();
        QVERIFY(QTest::qWaitForWindowExposed(&r));
        // Shift is pressed and never released, so the following A still carries the Shift
        // modifier.
        QTest::keyPress(&r, Qt::Key_Shift, Qt::ShiftModifier);
        QVERIFY(r.isVisible());
        QTest::keyPress(&r, Qt::Key_A, Qt::ShiftModifier);
        QVERIFY(!r.isVisible());
        QCOMPARE(r.Label2->Caption(), QStringLiteral("A"));
        QCOMPARE(r.Label2->Tag, 65);
    }

    // Closing the request by its close box gives no key.
    void closeBoxGivesNoKey() {
        TFormKeyRequest r(nullptr);
        r.show();
        QVERIFY(QTest::qWaitForWindowExposed(&r));
        // Space is ignored first, so the close that follows is the only thing that ends the
        // request.
        QTest::keyClick(&r, Qt::Key_Space);
        r.close();
        QVERIFY(!r.isVisible());
        QCOMPARE(r.Label2->Caption(), QString());
        QCOMPARE(r.Label2->Tag, 0);
    }
};

QTEST_MAIN(KeyRequestTest)
#include "keyrequest_test.moc"
