#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <utility>

// The application-wide error report: an error that escapes an event handler ends that
// handler, is shown in a box titled "Rondelia" with an error icon and an OK button, and
// the program goes on.
namespace rondelia::platform {

// The error's text with a full stop added when its last character sorts after '.'.
QString errorReportText(const QString& message);

// Shows the report for an error message through the current hook. [gui]
void showErrorReport(const QString& message);
void showErrorReport(const std::exception& error);

// What showing a report does, given the finished text; the default shows the box. Tests
// put their own in place; an empty hook restores the default. Returns the previous one.
using ErrorReportHook = std::function<void(const QString& text)>;
ErrorReportHook setErrorReportHook(ErrorReportHook hook); // [gui]

// For tests: while it lives, reports are recorded instead of shown.
class ErrorReportRecorder {
public:
    ErrorReportRecorder();
    ~ErrorReportRecorder();
    ErrorReportRecorder(const ErrorReportRecorder&) = delete;
    ErrorReportRecorder& operator=(const ErrorReportRecorder&) = delete;

    const QStringList& texts() const { return m_texts; }

private:
    QStringList m_texts;
    ErrorReportHook m_previous;
};

// The application. notify() catches what an event handler throws and reports it.
class RondeliaApplication : public QApplication {
public:
    RondeliaApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Runs a handler and reports what it throws. Qt does not promise to pass an exception
// through its own frames (a slot called by a signal, a timer's handler), so handlers
// wired to signals are best wrapped in this; notify() remains the net for the rest.
template <typename Handler> auto reportingErrors(Handler handler) {
    return [handler = std::move(handler)](auto&&... args) {
        try {
            handler(std::forward<decltype(args)>(args)...);
        } catch (const std::exception& error) {
            showErrorReport(error);
        }
    };
}

// Asks the application to end once the event loop runs; a quit() called before exec()
// would be lost.
void postQuit();

} // namespace rondelia::platform
