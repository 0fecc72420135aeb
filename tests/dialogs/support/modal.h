#pragma once
// Driving modal windows from a test: an action armed before the code that opens the window
// runs once the window is up, from inside its event loop.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace rondelia::testing {

// Acts on the next modal window of type T once it is up (it may open after another). A
// window that never shows up fails nothing here: the test fails on what it then sees, and
// any other modal window is closed so that no test hangs.
template <typename T> void whenModal(std::function<void(T*)> action, int triesLeft = 300) {
    QTimer::singleShot(5, [action, triesLeft] {
        if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
            action(window);
        } else if (triesLeft > 0) {
            whenModal<T>(action, triesLeft - 1);
        } else if (QWidget* other = QApplication::activeModalWidget()) {
            other->close();
        }
    });
}

// The same for dialogs of our own classes, which carry no Q_OBJECT: found by object name.
void whenModalNamed(const QString& objectName, std::function<void(QWidget*)> action,
                    int triesLeft = 300);

} // namespace rondelia::testing
