/*
 * Checks showMessageBox two ways: while a MessageBoxRecorder is alive it only records each call,
 * and without one it shows a real modal QMessageBox. The real-box test queues a zero-delay timer
 * before the call. That timer fires inside the box's own event loop, reads the box's settings and
 * clicks Ok so the call can return.
 */
#include "message_box.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace platform = rondelia::platform;

class MessageBoxTest : public QObject {
    Q_OBJECT

private slots:
    void recorderTakesTheCalls();
    void realBoxHasNoOwnerAndOneButton_data();
    void realBoxHasNoOwnerAndOneButton();
};

void MessageBoxTest::recorderTakesTheCalls() {
    // Recorders nest: while inner lives it takes the calls, and once it is destroyed calls go to
    // outer again, which is why outer holds exactly one call.
    platform::MessageBoxRecorder outer;
    {
        platform::MessageBoxRecorder inner;
        platform::showMessageBox(QString::fromUtf8("Проблема с библиотекой BASS"),
                                 QString::fromUtf8("Неверная версия библиотеки"));
        QCOMPARE(inner.calls().size(), 1);
        // The second argument is recorded as the caption, and with no icon given the call records
        // NoIcon.
        QCOMPARE(inner.calls()[0].caption, QString::fromUtf8("Неверная версия библиотеки"));
        QCOMPARE(inner.calls()[0].icon, QMessageBox::NoIcon);
    }
    platform::showMessageBox("a\r\nb", "ERROR", QMessageBox::Critical);
    QCOMPARE(outer.calls().size(), 1);
    QCOMPARE(outer.calls()[0].text, QStringLiteral("a\r\nb")); // recorded as given
    QCOMPARE(outer.calls()[0].icon, QMessageBox::Critical);
}

void MessageBoxTest::realBoxHasNoOwnerAndOneButton_data() {
    QTest::addColumn<int>("icon");
    QTest::addRow("no icon") << int(QMessageBox::NoIcon);
    QTest::addRow("error icon") << int(QMessageBox::Critical);
}

void MessageBoxTest::realBoxHasNoOwnerAndOneButton() {
    QFETCH(int, icon);
    // The starting values differ from every expected one (Information icon, owned, AutoText
    // format), so each check passes only if the timer really read the box.
    QMessageBox::Icon shownIcon = QMessageBox::Information;
    QString shownText, shownTitle;
    bool owned = true;
    QMessageBox::StandardButtons buttons;
    Qt::TextFormat format = Qt::AutoText;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        shownIcon = box->icon();
        shownText = box->text();
        shownTitle = box->windowTitle();
        owned = box->parentWidget() != nullptr;
        buttons = box->standardButtons();
        format = box->textFormat();
        box->button(QMessageBox::Ok)->click();
    });
    platform::showMessageBox(QString::fromUtf8("Не могу инициализировать устройство2\r\n3"),
                             "ERROR", QMessageBox::Icon(icon));
    QCOMPARE(int(shownIcon), icon);
    QCOMPARE(shownTitle, QStringLiteral("ERROR"));
    QCOMPARE(shownText, QString::fromUtf8("Не могу инициализировать устройство2\n3"));
    QVERIFY(!owned);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(format, Qt::PlainText); // a path or a value from a file is never markup
}

QTEST_MAIN(MessageBoxTest)
#include "message_box_test.moc"
