#include "control_dialog_waiter.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace rondelia::testing {

void whenDialog(std::function<void(TFormControl*)> action, int triesLeft) {
    QTimer::singleShot(10, [action, triesLeft] {
        // The dialog has no Q_OBJECT of its own: qobject_cast would not tell it apart.
        if (auto* dialog = dynamic_cast<TFormControl*>(QApplication::activeModalWidget())) {
            action(dialog);
        } else if (triesLeft > 0) {
            whenDialog(action, triesLeft - 1);
        } else if (QWidget* other = QApplication::activeModalWidget()) {
            other->close(); // never leave a test hanging on a window nobody answers
        }
    });
}

} // namespace rondelia::testing
