#pragma once

#include <QAction>
#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <functional>

// Widgets that carry an integer tag, as the settings of a player and the menu items are
// kept in their widgets. A mouse press on any of them stays with it: Qt would hand an
// ignored press (a label's, a right press on a button) to the parent, so a press on a
// player's label would reach the panel underneath and open its setup dialog.
namespace rondelia::platform {

// What a mouse-down handler receives.
using MouseDownHandler = std::function<void(Qt::MouseButton button)>;

// A label that sizes itself to its caption. Captions are shown as they are, never as
// markup: a player's label or a path may well contain "<b>" or "&lt;".
class TLabel : public QLabel {
public:
    explicit TLabel(QWidget* parent = nullptr);

    QString Caption() const { return text(); }
    void setCaption(const QString& caption); // [gui] and adjusts the size to it

    int Tag = 0;
    MouseDownHandler OnMouseDown; // any button; a double click counts as a second press

protected:
    void mousePressEvent(QMouseEvent* event) override;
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
};

class TButton : public QPushButton {
public:
    explicit TButton(QWidget* parent = nullptr);
    int Tag = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class TCheckBox : public QCheckBox {
public:
    explicit TCheckBox(QWidget* parent = nullptr);
    int Tag = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// A track bar: a slider whose minimum may stand at the top (inverted appearance).
class TTrackBar : public QSlider {
public:
    explicit TTrackBar(QWidget* parent = nullptr);
    int Tag = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class TMenuItem : public QAction {
public:
    explicit TMenuItem(const QString& caption, QObject* parent = nullptr);
    int Tag = 0;
};

} // namespace rondelia::platform
