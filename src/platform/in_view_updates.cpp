#include "in_view_updates.h"

#include <QChildEvent>
#include <QEvent>
#include <QScrollArea>
#include <QWidget>

namespace rondelia::platform {

InViewUpdates::InViewUpdates(QScrollArea& area)
    : QObject(&area), m_view(area.viewport()), m_panel(area.widget()) {
    m_view->installEventFilter(this);
    if (m_panel == nullptr) return;
    m_panel->installEventFilter(this);
    for (QObject* child : m_panel->children()) child->installEventFilter(this);
    refresh();
}

QRect InViewUpdates::shown() const {
    if (m_panel == nullptr || m_view == nullptr) return {};
    return {m_panel->mapFrom(m_view.data(), QPoint(0, 0)), m_view->size()};
}

void InViewUpdates::refresh() {
    if (m_panel == nullptr) return;
    const QRect view = shown();
    for (QObject* child : m_panel->children())
        if (auto* widget = qobject_cast<QWidget*>(child)) follow(*widget, view);
}

void InViewUpdates::follow(QWidget& child, const QRect& shown) {
    if (child.isWindow()) return;
    const bool inView = child.geometry().intersects(shown);
    // Turning them on repaints the child and everything in it: only on a change.
    if (child.testAttribute(Qt::WA_ForceUpdatesDisabled) == inView) child.setUpdatesEnabled(inView);
}

bool InViewUpdates::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == m_panel) {
        if (type == QEvent::ChildAdded) {
            // Made with the panel as parent, the child is not whole yet: it is watched
            // now and placed once it has been moved, sized or shown.
            static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
        } else if (type == QEvent::Move || type == QEvent::Resize) {
            refresh(); // scrolled
        }
    } else if (watched == m_view) {
        if (type == QEvent::Resize) refresh();
    } else if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show) {
        if (auto* child = qobject_cast<QWidget*>(watched);
            child != nullptr && child->parentWidget() == m_panel)
            follow(*child, shown());
    }
    return QObject::eventFilter(watched, event);
}

} // namespace rondelia::platform
