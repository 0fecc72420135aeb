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

// "*.WAV" becomes "*.[wW][aA][vV]"; what has no letter case stays.
QString anyCasePattern(const QString& pattern) {
    QString result;
    for (const QChar c : pattern) {
        if (c.isLetter() && c.toLower() != c.toUpper())
            result += u'[' + QString(c.toLower()) + QString(c.toUpper()) + u']';
        else
            result += c;
    }
    return result;
}

} // namespace

QStringList nameFiltersOf(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(u';', Qt::SkipEmptyParts))
            patterns << anyCasePattern(pattern.trimmed());
        // Qt matches with the last parenthesised list and, with HideNameFilterDetails,
        // shows what stands before it: the description, parentheses of its own included.
        filters << parts[i] + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    return filters;
}

void setFilter(QFileDialog& dialog, const QString& filter) {
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(nameFiltersOf(filter));
}

int execFileDialog(QFileDialog& dialog) {
    const int result = dialog.exec();
    closeCompletionLists(dialog);
    return result;
}

} // namespace rondelia::platform
