#include "tagged_widgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>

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
    if (m_heldSize.isValid() && caption.size() <= m_heldChars) {
        // Held at a fixed size, the label asks for no new geometry when its text changes.
        if (minimumSize() != m_heldSize || maximumSize() != m_heldSize) setFixedSize(m_heldSize);
        return;
    }
    if (m_heldSize.isValid()) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    fitCaption();
}

void TLabel::setRoom(int width) {
    setMaximumWidth(std::max(0, width));
    fitCaption();
}

void TLabel::fitCaption() {
    m_fitWhenShown = isHidden();
    if (!m_fitWhenShown) adjustSize();
}

bool TLabel::event(QEvent* event) {
    // Sent on every show, also while the window itself is not shown yet.
    if (event->type() == QEvent::ShowToParent && m_fitWhenShown) {
        m_fitWhenShown = false;
        adjustSize();
    }
    return QLabel::event(event);
}

void TLabel::setElideMode(Qt::TextElideMode mode) {
    m_elideMode = mode;
    update();
}

QString TLabel::shownText() const {
    if (m_elideMode == Qt::ElideNone) return text();
    return fontMetrics().elidedText(text(), m_elideMode, contentsRect().width());
}

void TLabel::setInk(const QColor& ink) {
    const QPalette& now = palette();
    if (now.color(QPalette::WindowText) == ink) return;
    QPalette next;
    if (now.cacheKey() == m_inkPaletteKey && m_otherInk.color(QPalette::WindowText) == ink) {
        next = m_otherInk;
    } else {
        next = now;
        next.setColor(QPalette::WindowText, ink);
    }
    m_otherInk = now;
    setPalette(next);
    m_inkPaletteKey = palette().cacheKey();
}

void TLabel::holdSizeFor(const QStringList& samples) {
    const QString caption = text();
    QSize largest;
    for (const QString& sample : samples) {
        setText(sample);
        largest = largest.expandedTo(sizeHint());
        m_heldChars = std::max(m_heldChars, sample.size());
    }
    m_heldSize = largest;
    setCaption(caption);
}

void TLabel::mousePressEvent(QMouseEvent* event) {
    pressWith(OnMouseDown, event);
}

void TLabel::paintEvent(QPaintEvent* event) {
    const QString shown = shownText();
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, contentsRect(),
                          QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
}

TPanel::TPanel(QWidget* parent) : QLabel(parent) {
    keepPresses(*this);
    setTextFormat(Qt::PlainText);
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setAlignment(Qt::AlignCenter);
}

QColor TPanel::Color() const {
    return m_color.isValid() ? m_color : palette().color(QPalette::Window);
}

void TPanel::setColor(const QColor& color) {
    m_color = color;
    QPalette colours = palette();
    colours.setColor(QPalette::Window, color);
    setPalette(colours);
    setAutoFillBackground(true);
}

void TPanel::mousePressEvent(QMouseEvent* event) {
    pressWith(OnMouseDown, event);
}

TMenuItem::TMenuItem(const QString& caption, QObject* parent) : QAction(caption, parent) {}

} // namespace rondelia::platform
