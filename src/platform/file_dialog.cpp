#include "file_dialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QEvent>
#include <QFileDialog>
#include <QPointer>
#include <QVariant>

namespace rondelia::platform {
namespace {

// Hides a completion list that shows itself while its dialog is not on the screen.
class CompletionListGuard final : public QObject {
public:
    CompletionListGuard(QFileDialog& dialog, QWidget& list) : QObject(&list), m_dialog(&dialog) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && (!m_dialog || !m_dialog->isVisible())) {
            // Not from inside its own show: the list finishes showing, then goes.
            QMetaObject::invokeMethod(
                watched,
                [list = QPointer(static_cast<QWidget*>(watched))] {
                    if (list) list->hide();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QPointer<QFileDialog> m_dialog;
};

void closeCompletionLists(QFileDialog& dialog) {
    for (QCompleter* completer : dialog.findChildren<QCompleter*>()) {
        QAbstractItemView* list = completer->popup();
        if (!list) continue;
        static const char* const guarded = "rondeliaCompletionListGuarded";
        if (!list->property(guarded).toBool()) {
            list->installEventFilter(new CompletionListGuard(dialog, *list));
            list->setProperty(guarded, true);
        }
        list->hide();
    }
}

} // namespace

int execFileDialog(QFileDialog& dialog) {
    const int result = dialog.exec();
    closeCompletionLists(dialog);
    return result;
}

} // namespace rondelia::platform
