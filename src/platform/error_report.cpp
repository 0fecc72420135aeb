#include "error_report.h"

#include "error.h"

#include <QMessageBox>
#include <QMetaObject>

namespace rondelia::platform {

namespace {

void showErrorBox(const QString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Rondelia"), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText); // it quotes what the operator typed
    box.exec();
}

ErrorReportHook& currentHook() {
    static ErrorReportHook hook = showErrorBox;
    return hook;
}

} // namespace

QString errorReportText(const QString& message) {
    if (!message.isEmpty() && message.back() > QChar(u'.')) return message + u'.';
    return message;
}

void showErrorReport(const QString& message) {
    currentHook()(errorReportText(message));
}

void showErrorReport(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error))
        showErrorReport(own->message());
    else
        showErrorReport(QString::fromUtf8(error.what()));
}

ErrorReportHook setErrorReportHook(ErrorReportHook hook) {
    if (!hook) hook = showErrorBox;
    return std::exchange(currentHook(), std::move(hook));
}

ErrorReportRecorder::ErrorReportRecorder()
    : m_previous(setErrorReportHook([this](const QString& text) { m_texts.append(text); })) {}

ErrorReportRecorder::~ErrorReportRecorder() {
    setErrorReportHook(std::move(m_previous));
}

RondeliaApplication::RondeliaApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool RondeliaApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        showErrorReport(error);
        return true; // the handler ran, if not to its end
    }
}

void postQuit() {
    // exit(), not quit(): in Qt 6 quit() first closes every window, which would run the
    // main window's close handler, and a request to end must not.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

} // namespace rondelia::platform
