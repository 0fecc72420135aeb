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

// A window whose key handler fails on some keys, as a handler does when a typed number
// does not convert or an INI write fails; every key it finishes is counted.
class FailingWindow : public QWidget {
public:
    int handled = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_E) throw Error(QString::fromUtf8("Unable to write to /x/я"));
        if (event->key() == Qt::Key_S) throw std::runtime_error("standard failure");
        ++handled;
    }
};

// What the real box showed.
struct Shown {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
};

// Reads the modal box once it is up and closes it with its button.
void closeBoxSoon(Shown& shown) {
    QTimer::singleShot(0, [&shown] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        shown = {box->icon(), box->windowTitle(), box->text(), box->standardButtons()};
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
    void postedEventAndSlot();
    void reportingErrorsWrapsHandlers();
    void defaultHookShowsTheBox();
    void postQuitBeforeExecEndsTheLoop();
};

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
    FailingWindow window;
    window.show();

    QTest::keyClick(&window, Qt::Key_A);
    QTest::keyClick(&window, Qt::Key_E);
    QTest::keyClick(&window, Qt::Key_B);
    QTest::keyClick(&window, Qt::Key_S);
    QTest::keyClick(&window, Qt::Key_C);

    QCOMPARE(reports.texts(),
             (QStringList{QString::fromUtf8("Unable to write to /x/я."), "standard failure."}));
    QCOMPARE(window.handled, 3);
}

void ErrorReportTest::postedEventAndSlot() {
    platform::ErrorReportRecorder reports;
    FailingWindow window;
    QCoreApplication::postEvent(&window, new QKeyEvent(QEvent::KeyPress, Qt::Key_E, {}));
    QCoreApplication::postEvent(&window, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, {}));
    QCoreApplication::processEvents();
    QCOMPARE(reports.texts().size(), 1);
    QCOMPARE(window.handled, 1);

    // A button's slot reached through a mouse event.
    QPushButton button("OK");
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&clicks] {
        if (++clicks == 1) throw Error("'12a' is not a valid integer value");
    });
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicks, 2);
    QCOMPARE(reports.texts().size(), 2);
    QCOMPARE(reports.texts().last(), QStringLiteral("'12a' is not a valid integer value."));
}

void ErrorReportTest::reportingErrorsWrapsHandlers() {
    platform::ErrorReportRecorder reports;
    int seen = 0;
    auto handler = platform::reportingErrors([&seen](int value) {
        seen = value;
        if (value < 0) throw Error("negative");
    });
    handler(4);
    handler(-1);
    QCOMPARE(seen, -1);
    QCOMPARE(reports.texts(), QStringList{"negative."});

    bool fired = false;
    QTimer::singleShot(0, platform::reportingErrors([&fired] {
                           fired = true;
                           throw std::runtime_error("tick failed");
                       }));
    QTRY_VERIFY(fired);
    QCOMPARE(reports.texts().last(), QStringLiteral("tick failed."));
}

void ErrorReportTest::defaultHookShowsTheBox() {
    Shown shown;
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
    platform::showErrorReport(QStringLiteral("x"));
    QCOMPARE(again.text, QStringLiteral("x."));
}

void ErrorReportTest::postQuitBeforeExecEndsTheLoop() {
    platform::postQuit();
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
}

int main(int argc, char** argv) {
    platform::RondeliaApplication app(argc, argv);
    ErrorReportTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "error_report_test.moc"
