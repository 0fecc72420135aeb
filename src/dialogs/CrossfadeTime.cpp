/*
 * Builds the fade-time dialog from its generated form and exposes the form's widgets under the
 * member names that callers use. It then sets the label's font, the OK and Cancel roles, the
 * dialog's place on the screen, and its outer size each time it is shown.
 */
#include "CrossfadeTime.h"

#include "dialog_kit.h"
#include "look.h"
#include "ui_CrossfadeTime.h"

TFormCrossfade::TFormCrossfade(QWidget* owner) : QDialog(owner), m_ui(new Ui::TFormCrossfade) {
    m_ui->setupUi(this);
    Label1 = m_ui->Label1;
    Edit1 = m_ui->Edit1;
    BitBtn1 = m_ui->BitBtn1;
    BitBtn2 = m_ui->BitBtn2;
    rondelia::platform::setCharacterHeight(*Label1, 12, true);
    Label1->adjustSize();
    rondelia::dialogs::makeOkButton(*this, *BitBtn1);
    rondelia::dialogs::makeCancelButton(*this, *BitBtn2);
    move(244, 166); // its designed place on the screen
    rondelia::dialogs::pressButtonsOnPlainEnterOnly(*this);
    rondelia::dialogs::focusFirstTabStop(*this); // the edit box
}

TFormCrossfade::~TFormCrossfade() = default;

void TFormCrossfade::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Applied on every show, after the base class has handled the event, so the size is set again
    // whenever the dialog opens.
    rondelia::dialogs::setOuterSize(*this, QSize(206, 123));
}
