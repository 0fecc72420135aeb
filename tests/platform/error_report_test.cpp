/*
 * Tests error reporting from error.h and error_report.h. errorReportText gives a message its
 * closing stop. An exception that leaves an event handler is reported by the application's
 * notify(), and event handling goes on. runReportingErrors and reportingErrors let a handler
 * report its own errors, and showErrorReport shows a critical message box. ErrorReportRecorder
 * collects report texts in place of the box while it exists. The tests need a RondeliaApplication,
 * so main builds one and runs QTest::qExec itself instead of using QTEST_MAIN.
 */
#include "error.h"
#include "error_report.h"

#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <stdexcept>

namespace platform = rondelia::platform;
using platform::Error;

namespace {

// Key E throws the project's Error with a non-ASCII path and S a standard exception; any other key
// returns normally, so both exception kinds are covered.
void fail(int key) {
    if (key == Qt::Key_E) throw Error(QString::fromUtf8("Unable to write to /x/я"));
    if (key == Qt::Key_S) throw std::runtime_error("standard failure");
}

// A window whose key handler fails on some keys, as a handler does when a typed number
// does not convert or an INI write fails; every key it finishes is counted. The careful
// one reports its own errors; the careless one lets them go to notify().
class FailingWindow : public QWidget {
public:
    // handled rises only after fail returns, so it counts the keys that did not throw.
    explicit FailingWindow(bool careful) : m_careful(careful) {}
    int handled = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (m_careful) {
            platform::runReportingErrors([&] {
                fail(event->key());
                ++handled;
            });
        } else {
            fail(event->key());
            ++handled;
        }
    }

private:
    bool m_careful;
};

// The first User event throws and later ones succeed; other event types go to QObject, so normal
// event handling is unchanged. seen counts every User event, handled only the successful ones.
class FailingObject : public QObject {
public:
    int seen = 0;
    int handled = 0;
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) return QObject::event(event);
        if (++seen == 1) throw Error("custom event failed");
        ++handled;
        return true;
    }
};

// What the real box showed.
struct Shown {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    Qt::TextFormat format = Qt::AutoText;
};

// Reads the modal box once it is up and closes it with its button.
void closeBoxSoon(Shown& shown) {
    // A zero timer fires inside the modal box's own event loop, while showErrorReport is still
    // blocked in it; shown outlives the lambda because showErrorReport returns only after the
    // click.
    QTimer::singleShot(0, [&shown] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        shown = {box->icon(), box->windowTitle(), box->text(), box->standardButtons(),
                 box->textFormat()};
        // Clicking Ok closes the box, which lets showErrorReport return to the test.
        box->button(QMessageBox::Ok)->click();
    });
}

} // namespace

class ErrorReportTest : public QObject {
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void notifyReportsAndGoesOn();
    void handlersReportTheirOwn();
    void reportingErrorsWrapsHandlers();
    void defaultHookShowsTheBox();
    void postQuitBeforeExecEndsTheLoop();
};

// By these rows a stop is added after letters (Cyrillic too), digits and '/', and not after '.',
// '!', ',' or '-'; an empty message stays empty.
void ErrorReportTest::text_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::addRow("letter gets a stop") << "abc"
                                        << "abc.";
    QTest::addRow("stop stays single") << "abc."
                                       << "abc.";
    QTest::addRow("! sorts before .") << "abc!"
                                      << "abc!";
    QTest::addRow(", sorts before .") << "a,"
                                      << "a,";
    QTest::addRow("- sorts before .") << "a-"
                                      << "a-";
    QTest::addRow("/ sorts after .") << "/tmp/"
                                     << "/tmp/.";
    QTest::addRow("digit") << "error 5"
                           << "error 5.";
    QTest::addRow("closing quote") << "'x' is not a valid integer value"
                                   << "'x' is not a valid integer value.";
    QTest::addRow("Cyrillic letter") << QString::fromUtf8("Ошибка") << QString::fromUtf8("Ошибка.");
    QTest::addRow("empty") << ""
                           << "";
}

void ErrorReportTest::text() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(platform::errorReportText(message), shown);
}

void ErrorReportTest::notifyReportsAndGoesOn() {
    platform::ErrorReportRecorder reports;
    FailingWindow window(false);
    window.show();
    // Posted events are only delivered by processEvents, so all five keys go through notify() in
    // order; A, B and C still being handled gives 3.
    for (const int key : {Qt::Key_A, Qt::Key_E, Qt::Key_B, Qt::Key_S, Qt::Key_C})
        QCoreApplication::postEvent(&window, new QKeyEvent(QEvent::KeyPress, key, {}));
    QCoreApplication::processEvents();
    QCOMPARE(reports.texts(),
             (QStringList{QString::fromUtf8("Unable to write to /x/я."), "standard failure."}));
    QCOMPARE(window.handled, 3);

    FailingObject object;
    QEvent first(QEvent::User);
    QEvent second(QEvent::User);
    // sendEvent delivers at once: the first event throws and adds the third report, the second
    // succeeds, so handled is 1.
    QCoreApplication::sendEvent(&object, &first);
    QCoreApplication::sendEvent(&object, &second);
    QCOMPARE(reports.texts().size(), 3);
    QCOMPARE(reports.texts().last(), QStringLiteral("custom event failed."));
    QCOMPARE(object.handled, 1);
}

void ErrorReportTest::handlersReportTheirOwn() {
    platform::ErrorReportRecorder reports;
    FailingWindow window(true);
    window.show();
    for (const int key : {Qt::Key_A, Qt::Key_E, Qt::Key_B, Qt::Key_S, Qt::Key_C})
        QTest::keyClick(&window, key);
    QCOMPARE(reports.texts(),
             (QStringList{QString::fromUtf8("Unable to write to /x/я."), "standard failure."}));
    QCOMPARE(window.handled, 3);

    // A button's slot, reached through a mouse click.
    QPushButton button("OK");
    int clicks = 0;
    // reportingErrors turns the lambda into a callable fit for connect. The first click throws,
    // and the second still reaches the slot, so clicks is 2 and exactly one more report is
    // recorded, three in all.
    QObject::connect(&button, &QPushButton::clicked, platform::reportingErrors([&clicks] {
        if (++clicks == 1) throw Error("'12a' is not a valid integer value");
    }));
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicks, 2);
    QCOMPARE(reports.texts().size(), 3);
    QCOMPARE(reports.texts().last(), QStringLiteral("'12a' is not a valid integer value."));
}

void ErrorReportTest::reportingErrorsWrapsHandlers() {
    platform::ErrorReportRecorder reports;
    int seen = 0;
    auto handler = platform::reportingErrors([&seen](int value) mutable {
        seen = value;
        if (value < 0) throw Error("negative");
    });
    // The argument is passed on to the wrapped lambda; -1 is stored in seen before the throw,
    // which is then reported.
    handler(4);
    handler(-1);
    QCOMPARE(seen, -1);
    QCOMPARE(reports.texts(), QStringList{"negative."});

    bool fired = false;
    QTimer::singleShot(0, platform::reportingErrors([&fired] {
                           fired = true;
                           throw std::runtime_error("tick failed");
                       }));
    // QTRY_VERIFY runs the event loop until the zero timer has fired and its exception has been
    // reported.
    QTRY_VERIFY(fired);
    QCOMPARE(reports.texts().last(), QStringLiteral("tick failed."));
}

void ErrorReportTest::defaultHookShowsTheBox() {
    Shown shown;
    // No recorder exists here, so the real box comes up; the timer must be set before the call,
    // because showErrorReport blocks until the box closes.
    closeBoxSoon(shown);
    platform::showErrorReport(Error(QString::fromUtf8("Не могу")));
    QCOMPARE(shown.icon, QMessageBox::Critical);
    QCOMPARE(shown.title, QStringLiteral("Rondelia"));
    QCOMPARE(shown.text, QString::fromUtf8("Не могу."));
    QCOMPARE(shown.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

    // A recorder put in place and gone again leaves the box in place.
    { platform::ErrorReportRecorder reports; }
    Shown again;
    closeBoxSoon(again);
    // A recorder's destruction puts the box back, so this report shows the box again.
    platform::showErrorReport(QStringLiteral("x"));
    QCOMPARE(again.text, QStringLiteral("x."));

    // It quotes what the operator typed, which is shown as typed, never as markup.
    Shown typed;
    closeBoxSoon(typed);
    platform::showErrorReport(QStringLiteral("'<b>5</b>' is not a valid integer value"));
    QCOMPARE(typed.text, QStringLiteral("'<b>5</b>' is not a valid integer value."));
    // PlainText makes the typed "<b>" show literally rather than as bold.
    QCOMPARE(typed.format, Qt::PlainText);
}

void ErrorReportTest::postQuitBeforeExecEndsTheLoop() {
    // The quit is posted before any event loop runs. The guard ends the loop with 1 after five
    // seconds, so a result of 0 shows that the posted quit is what ended it.
    platform::postQuit();
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
}

int main(int argc, char** argv) {
    // The application must exist before the tests run, and it must be the RondeliaApplication
    // whose notify() is being tested.
    platform::RondeliaApplication app(argc, argv);
    ErrorReportTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "error_report_test.moc"
