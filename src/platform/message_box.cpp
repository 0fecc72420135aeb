#include "message_box.h"

#include <utility>

namespace rondelia::platform {

namespace {

void showBox(const MessageBoxCall& call) {
    // Texts carry Windows line breaks; a label breaks lines at LF alone.
    QString text = call.text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(call.icon, call.caption, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText); // a path or a value from a file is never markup
    box.exec();
}

MessageBoxHook& currentHook() {
    static MessageBoxHook hook = showBox;
    return hook;
}

} // namespace

void showMessageBox(const QString& text, const QString& caption, QMessageBox::Icon icon) {
    currentHook()(MessageBoxCall{text, caption, icon});
}

MessageBoxHook setMessageBoxHook(MessageBoxHook hook) {
    if (!hook) hook = showBox;
    return std::exchange(currentHook(), std::move(hook));
}

MessageBoxRecorder::MessageBoxRecorder()
    : m_previous(setMessageBoxHook([this](const MessageBoxCall& call) { m_calls.append(call); })) {}

MessageBoxRecorder::~MessageBoxRecorder() {
    setMessageBoxHook(std::move(m_previous));
}

} // namespace rondelia::platform
