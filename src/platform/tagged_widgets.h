#pragma once

#include <QAction>
#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QSize>
#include <QSlider>
#include <QStringList>

#include <functional>
#include <optional>

// Widgets that carry an integer tag, as the settings of a player and the menu items are
// kept in their widgets. A mouse press on any of them stays with it: Qt would hand an
// ignored press (a label's, a right press on a button) to the parent, so a press on a
// player's label would reach the panel underneath and open its setup dialog.
namespace rondelia::platform {

// What a mouse-down handler receives.
using MouseDownHandler = std::function<void(Qt::MouseButton button)>;

// A label that sizes itself to its caption. Captions are shown as they are, never as
// markup: a player's label or a path may well contain "<b>" or "&lt;". A hidden label
// sizes itself when it is shown: measuring a text is most of what setting it costs, and a
// session read sets a thousand hidden file paths that nobody sees.
class TLabel : public QLabel {
public:
    explicit TLabel(QWidget* parent = nullptr);

    QString Caption() const { return text(); }
    void setCaption(const QString& caption); // [gui] and adjusts the size to it

    // The widest the label may grow from its left edge, so that a long caption never runs
    // under the widget beside it; what does not fit is cut as the elide mode says.
    void setRoom(int width); // [gui]
    // Where a caption too long for the label loses its characters to an ellipsis; the
    // caption itself stays whole. ElideNone cuts it at the label's edge.
    void setElideMode(Qt::TextElideMode mode); // [gui]
    // The text as painted: the caption, or its cut form.
    QString shownText() const;

    // The caption's colour, the palette's WindowText. A counter goes back and forth
    // between two colours: the palette made for each is kept and set again, where making
    // a new one each time cost more than the rest of the counter's tick.
    QColor Ink() const { return palette().color(QPalette::WindowText); }
    void setInk(const QColor& ink); // [gui]

    // [gui] Holds the label at the size of the largest of `samples` for every caption no
    // longer than the longest sample: such a caption then costs a repaint of the label
    // alone, where sizing the label to it would have its geometry worked out again (a
    // thousand counters change on one tick). A longer caption sizes the label to itself,
    // as any caption did before. The samples are the widest captions the label shows.
    void holdSizeFor(const QStringList& samples);

    // [gui] The size QLabel's sizeHint() gives for the caption, measured once; nothing for
    // a label that is not plain, unwrapped, non-empty text without a buddy. QLabel
    // works its size hint out together with its minimum size hint, measuring the text
    // three times over, and a session read gives a thousand labels new captions.
    std::optional<QSize> captionSizeHint() const;

    int Tag = 0;
    MouseDownHandler OnMouseDown; // any button; a double click counts as a second press

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fitCaption(bool captionChanged = false); // adjustSize, or once shown when hidden

    Qt::TextElideMode m_elideMode = Qt::ElideNone;
    bool m_fitWhenShown = false;
    QPalette m_otherInk;       // the palette that setInk last replaced
    qint64 m_inkPaletteKey{};  // the palette that setInk last set; another one is news
    QSize m_heldSize;          // invalid: the label follows its caption
    qsizetype m_heldChars = 0; // the longest caption that keeps m_heldSize
};

// A raised panel with a centred caption, shown as it is, and a background colour of its
// own.
class TPanel : public QLabel {
public:
    explicit TPanel(QWidget* parent = nullptr);

    QString Caption() const { return text(); }
    void setCaption(const QString& caption) { setText(caption); }
    QColor Color() const;
    void setColor(const QColor& color); // [gui]

    int Tag = 0;
    MouseDownHandler OnMouseDown;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    // What setColor set, read back on every tick of every player without asking the
    // palette, which works out the window's active state each time. Invalid: never set.
    QColor m_color;
};

// A control of the kind Base that carries a tag. Base handles a press as it always does;
// the press then stays with the control all the same.
template <typename Base> class Tagged : public Base {
public:
    explicit Tagged(QWidget* parent = nullptr) : Base(parent) {
        this->setAttribute(Qt::WA_NoMousePropagation);
    }
    int Tag = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        Base::mousePressEvent(event);
        event->accept();
    }
};

using TButton = Tagged<QPushButton>;
using TCheckBox = Tagged<QCheckBox>;
// A track bar: a slider whose minimum may stand at the top (inverted appearance).
using TTrackBar = Tagged<QSlider>;

class TMenuItem : public QAction {
public:
    explicit TMenuItem(const QString& caption, QObject* parent = nullptr);
    int Tag = 0;
};

} // namespace rondelia::platform
