#include "tagged_widgets.h"

#include <QMouseEvent>

namespace rondelia::platform {

namespace {

// Every press is the widget's own, whatever it does with it.
void keepPresses(QWidget& widget) {
    widget.setAttribute(Qt::WA_NoMousePropagation);
}

void pressWith(const MouseDownHandler& handler, QMouseEvent* event) {
    event->accept();
    if (handler) handler(event->button());
}

} // namespace

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
    keepPresses(*this);
    setTextFormat(Qt::PlainText);
}

void TLabel::setCaption(const QString& caption) {
    setText(caption);
    adjustSize();
}

void TLabel::mousePressEvent(QMouseEvent* event) {
    pressWith(OnMouseDown, event);
}

TPanel::TPanel(QWidget* parent) : QLabel(parent) {
    keepPresses(*this);
    setTextFormat(Qt::PlainText);
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setAlignment(Qt::AlignCenter);
}

QColor TPanel::Color() const {
    return palette().color(QPalette::Window);
}

void TPanel::setColor(const QColor& color) {
    QPalette colours = palette();
    colours.setColor(QPalette::Window, color);
    setPalette(colours);
    setAutoFillBackground(true);
}

void TPanel::mousePressEvent(QMouseEvent* event) {
    pressWith(OnMouseDown, event);
}

TButton::TButton(QWidget* parent) : QPushButton(parent) {
    keepPresses(*this);
}

void TButton::mousePressEvent(QMouseEvent* event) {
    QPushButton::mousePressEvent(event);
    event->accept();
}

TCheckBox::TCheckBox(QWidget* parent) : QCheckBox(parent) {
    keepPresses(*this);
}

void TCheckBox::mousePressEvent(QMouseEvent* event) {
    QCheckBox::mousePressEvent(event);
    event->accept();
}

TTrackBar::TTrackBar(QWidget* parent) : QSlider(parent) {
    keepPresses(*this);
}

void TTrackBar::mousePressEvent(QMouseEvent* event) {
    QSlider::mousePressEvent(event);
    event->accept();
}

TMenuItem::TMenuItem(const QString& caption, QObject* parent) : QAction(caption, parent) {}

} // namespace rondelia::platform
