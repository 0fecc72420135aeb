#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <type_traits>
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

// Qt's widget libraries are built without exception support: an exception that leaves
// a handler skips the clean-up of the Qt frames it passes (a few bytes leak, a flag may
// stay set), and one that leaves a slot called by a signal is undefined behaviour in
// Qt. So a handler that can fail reports its own errors through these; notify() is the
// net for the rest.

// Runs handler now and reports what it throws.
template <typename Handler> void runReportingErrors(Handler&& handler) {
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception& error) {
        showErrorReport(error);
    }
}

// Wraps a handler (a slot, a timer's function) so that it reports what it throws. The
// handler takes the signal's arguments or none.
template <typename Handler> auto reportingErrors(Handler handler) {
    return [handler = std::move(handler)](auto&&... args) mutable {
        runReportingErrors([&] {
            if constexpr (std::is_invocable_v<Handler&, decltype(args)...>)
                handler(std::forward<decltype(args)>(args)...);
            else
                handler();
        });
    };
}

// Asks the application to end once the event loop runs; a quit() called before exec()
// would be lost.
void postQuit();

} // namespace rondelia::platform
