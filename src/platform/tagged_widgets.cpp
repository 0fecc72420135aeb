#include "tagged_widgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPicture>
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
    const bool changed = caption != text();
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
    fitCaption(changed);
}

void TLabel::setRoom(int width) {
    setMaximumWidth(std::max(0, width));
    fitCaption();
}

void TLabel::fitCaption(bool captionChanged) {
    m_fitWhenShown = isHidden();
    if (m_fitWhenShown) return;
    // What adjustSize does for a child without a layout. With the caption as it was, QLabel
    // still holds its size hint: only a new one is measured here.
    if (captionChanged) {
        if (const std::optional<QSize> size = captionSizeHint()) {
            resize(*size);
            return;
        }
    }
    adjustSize();
}

std::optional<QSize> TLabel::captionSizeHint() const {
    const QString caption = text();
    // Anything else is measured some other way, or (an empty caption) as though the label
    // had none at all until some text was set.
    constexpr Qt::TextInteractionFlags selectable =
        Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable;
    if (caption.isEmpty() || textFormat() != Qt::PlainText || wordWrap() ||
        (textInteractionFlags() & selectable) || buddy() != nullptr || !pixmap().isNull() ||
        !picture().isNull() || movie() != nullptr)
        return std::nullopt;

    ensurePolished(); // the style may set the font
    const QFontMetrics metrics = fontMetrics();
    // QLabel keeps tabs expanded in its alignment flags; centring is left out of the
    // measure, as QLabel leaves it out.
    const int align =
        int(QStyle::visualAlignment(caption.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight,
                                    alignment())) |
        Qt::TextExpandTabs;
    int hextra = 2 * margin();
    int vextra = hextra;
    int indentation = indent();
    if (indentation < 0 && frameWidth() != 0)
        indentation = metrics.horizontalAdvance(u'x') - 2 * margin();
    if (indentation > 0) {
        if (align & (Qt::AlignLeft | Qt::AlignRight)) hextra += indentation;
        if (align & (Qt::AlignTop | Qt::AlignBottom)) vextra += indentation;
    }
    const QMargins margins = contentsMargins();
    const int marginsWidth = margins.left() + margins.right();
    const int width = (minimumWidth() > 0 ? minimumWidth() : 2000) - hextra - marginsWidth;
    const QRect bounds = metrics.boundingRect(
        0, 0, width, 2000, align & ~(Qt::AlignVCenter | Qt::AlignHCenter), caption);
    return QSize(bounds.width() + hextra + marginsWidth,
                 bounds.height() + vextra + margins.top() + margins.bottom())
        .expandedTo(minimumSize());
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
