/*
 * Polls the active modal widget every 5 ms, up to triesLeft more times, and runs the action once a
 * window with this object name is up.
 */
#include "modal.h"

namespace rondelia::testing {

void whenModalNamed(const QString& objectName, std::function<void(QWidget*)> action,
                    int triesLeft) {
    QTimer::singleShot(5, [objectName, action, triesLeft] {
        QWidget* window = QApplication::activeModalWidget();
        if (window != nullptr && window->objectName() == objectName) {
            action(window);
        } else if (triesLeft > 0) {
            // Each retry arms a fresh 5 ms timer, so the default 300 tries wait at least 1.5 s.
            whenModalNamed(objectName, action, triesLeft - 1);
        } else if (window != nullptr) {
            window->close();
        }
    });
}

} // namespace rondelia::testing
