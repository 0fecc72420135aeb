#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

class QScrollArea;
class QWidget;

namespace rondelia::platform {

// Repaints of a scrolled panel's widgets, asked for only where the area shows them.
//
// For every widget that asks to be repainted, Qt works out which of its siblings lie over
// it, by walking the siblings one by one. With a thousand players side by side in one
// panel, a tick that changes every counter spent most of its time there, and mostly on
// players scrolled out of sight. So each child of the area's panel takes repaint requests
// only while some of it lies in the area's view: its updates are turned off as it leaves
// the view and on again as it comes into view, which repaints it whole before anything is
// painted. Its state changes as ever meanwhile; only its picture waits until it is seen.
// (Qt paints no widget whose updates are off, not even when it is uncovered: the turn
// back on must come before the picture, which is why it happens on the move itself.)
//
// Children are expected to stay in the panel for as long as it lives.
class InViewUpdates : public QObject {
public:
    // [gui] Watches the area's panel as it is now (set it first), its children and the
    // area's view.
    explicit InViewUpdates(QScrollArea& area);

    // [gui] Brings every child of the panel up to date at once; children that move or
    // change size do so by themselves.
    void refresh();

    // [gui] The part of the panel that the area's view shows, in the panel's coordinates.
    QRect shown() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(QWidget& child, const QRect& shown);

    // Kept from the start, never asked of the area again: the area is being torn down
    // (no longer a scroll area) while its view and panel are deleted and still send the
    // events this object watches.
    QPointer<QWidget> m_view;
    QPointer<QWidget> m_panel;
};

} // namespace rondelia::platform
