#include "dialog_kit.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QStyle>

namespace rondelia::dialogs {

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

void setOuterSize(QDialog& dialog, QSize outer) {
    const QSize frame = dialog.frameGeometry().size() - dialog.size();
    dialog.resize(outer - frame);
}

} // namespace rondelia::dialogs
