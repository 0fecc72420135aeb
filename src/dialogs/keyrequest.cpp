#include "keyrequest.h"

#include "dialog_kit.h"
#include "key_codes.h"
#include "look.h"
#include "ui_keyrequest.h"

#include <QKeyEvent>

using rondelia::platform::vk::Escape;

TFormKeyRequest::TFormKeyRequest(QWidget* owner) : QDialog(owner), m_ui(new Ui::TFormKeyRequest) {
    m_ui->setupUi(this);
    Label1 = m_ui->Label1;
    Label2 = m_ui->Label2;
    Label3 = m_ui->Label3;
    Label4 = m_ui->Label4;
    Label5 = m_ui->Label5;
    Label6 = m_ui->Label6;
    rondelia::platform::setCharacterHeight(*Label1, 16, true);
    for (rondelia::platform::TLabel* label : {Label3, Label4, Label5, Label6}) label->adjustSize();
    move(192, 107); // its designed place on the screen
    setFocusPolicy(Qt::StrongFocus);
    rondelia::dialogs::focusFirstTabStop(*this); // no control takes it: the window itself
}

TFormKeyRequest::~TFormKeyRequest() = default;

void TFormKeyRequest::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    rondelia::dialogs::setOuterSize(*this, QSize(343, 153));
}

bool TFormKeyRequest::event(QEvent* event) {
    // Every key, Tab, Enter and Esc included, is the request's: none moves the focus or
    // presses a button here.
    if (event->type() == QEvent::KeyPress) {
        FormKeyDown(rondelia::platform::virtualKeyCode(*static_cast<QKeyEvent*>(event)));
        return true;
    }
    return QDialog::event(event);
}

void TFormKeyRequest::FormKeyDown(int Key) {
    // Only keys with a caption can be hotkeys; any other key leaves no key and waits.
    const QString caption = rondelia::platform::hotkeyCaption(Key);
    Label2->setCaption(caption);
    Label2->Tag = caption.isEmpty() ? 0 : Key;
    if (Label2->Tag != 0)
        accept();
    else if (Key == Escape)
        reject();
}
