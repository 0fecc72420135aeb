#include "dialog_kit.h"

#include "key_codes.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyle>

namespace rondelia::dialogs {

namespace {

// Takes Enter pressed with a modifier before a button or the dialog can, and drops it.
class ModifiedEnterFilter final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto& key = *static_cast<QKeyEvent*>(event);
            const bool enter = key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
            if (enter && !rondelia::platform::isPlainEnter(key)) return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void makeOkButton(QDialog& dialog, QPushButton& button, bool closes) {
    button.setText(QStringLiteral("OK"));
    button.setIcon(dialog.style()->standardIcon(QStyle::SP_DialogOkButton));
    button.setDefault(true);
    if (closes) QObject::connect(&button, &QPushButton::clicked, &dialog, &QDialog::accept);
}

void makeCancelButton(QDialog& dialog, QPushButton& button, bool closes) {
    button.setText(QStringLiteral("Cancel"));
    button.setIcon(dialog.style()->standardIcon(QStyle::SP_DialogCancelButton));
    if (closes) QObject::connect(&button, &QPushButton::clicked, &dialog, &QDialog::reject);
}

void focusFirstTabStop(QDialog& dialog) {
    // A focus set before the window shows is the one it opens with; QDialog then leaves
    // the default button alone.
    for (QWidget* w = dialog.nextInFocusChain(); w != &dialog; w = w->nextInFocusChain()) {
        const bool tabStop = (w->focusPolicy() & Qt::TabFocus) != 0;
        if (tabStop && w->isEnabled() && w->window() == &dialog && w->isVisibleTo(&dialog)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    dialog.setFocus(Qt::OtherFocusReason);
}

void pressButtonsOnPlainEnterOnly(QDialog& dialog) {
    auto* filter = new ModifiedEnterFilter(&dialog);
    // A focused button sees the key first; the dialog sees what its controls leave.
    dialog.installEventFilter(filter);
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->window() == &dialog) button->installEventFilter(filter); // not Qt's own
}

void setOuterSize(QDialog& dialog, QSize outer) {
    const QSize frame = dialog.frameGeometry().size() - dialog.size();
    dialog.resize(outer - frame);
}

} // namespace rondelia::dialogs
