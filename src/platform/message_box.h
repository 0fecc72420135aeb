#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

#include <functional>

// A message box with an OK button and no owner window, for what the program says before
// its main window is up.
namespace rondelia::platform {

struct MessageBoxCall {
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Shows the box and returns when the operator has closed it. [gui]
void showMessageBox(const QString& text, const QString& caption,
                    QMessageBox::Icon icon = QMessageBox::NoIcon);

// What showMessageBox does; the default shows the box. An empty hook restores the
// default. Returns the previous one.
using MessageBoxHook = std::function<void(const MessageBoxCall&)>;
MessageBoxHook setMessageBoxHook(MessageBoxHook hook); // [gui]

// For tests: while it lives, boxes are recorded instead of shown.
class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    const QList<MessageBoxCall>& calls() const { return m_calls; }

private:
    QList<MessageBoxCall> m_calls;
    MessageBoxHook m_previous;
};

} // namespace rondelia::platform
