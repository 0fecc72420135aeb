#include "about.h"

#include "dialog_kit.h"
#include "look.h"
#include "ui_about.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace {

// Keys with which the window moves the focus; they never reach the box's own handler.
bool movesFocus(const QKeyEvent& key) {
    switch (key.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        return true;
    default:
        return false;
    }
}

} // namespace

TFormAbout::TFormAbout(QWidget* owner) : QDialog(owner), m_ui(new Ui::TFormAbout) {
    m_ui->setupUi(this);
    Label1 = m_ui->Label1;
    Label3 = m_ui->Label3;
    Label4 = m_ui->Label4;
    Label2 = m_ui->Label2;
    BitBtn1 = m_ui->BitBtn1;
    for (rondelia::platform::TLabel* label : {Label1, Label3})
        rondelia::platform::setCharacterHeight(*label, 16, false);
    for (rondelia::platform::TLabel* label : {Label1, Label3, Label4, Label2}) label->adjustSize();
    setFixedSize(size()); // a single fixed border
    move(201, 143);       // its designed place on the screen
    rondelia::dialogs::makeOkButton(*this, *BitBtn1);
    // Key preview: the box sees the keys of its button before the button does.
    BitBtn1->installEventFilter(this);
    rondelia::dialogs::focusFirstTabStop(*this); // OK
}

TFormAbout::~TFormAbout() = default;

void TFormAbout::FormClick() {
    accept();
}

void TFormAbout::FormKeyDown() {
    accept();
}

bool TFormAbout::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && !movesFocus(*static_cast<QKeyEvent*>(event))) {
        FormKeyDown();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TFormAbout::keyPressEvent(QKeyEvent* event) {
    if (movesFocus(*event))
        QDialog::keyPressEvent(event);
    else
        FormKeyDown();
}

// A click is a press and a release of the primary button on the surface; presses on the
// labels stay with them, and the other buttons do nothing.
void TFormAbout::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_pressedOnSurface = true;
    event->accept();
}

void TFormAbout::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    const bool click = m_pressedOnSurface && rect().contains(event->position().toPoint());
    m_pressedOnSurface = false;
    if (click) FormClick();
}
