// The hotkey dispatch, and the key preview that brings it every key pressed in the main
// window before the focused control.
#include "mainformsound.h"

#include "error_report.h"
#include "key_codes.h"
#include "parentsoundform.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

namespace vk = rondelia::platform::vk;

namespace {

// An application event filter sees a key before the widget it is aimed at and before
// that widget's own filters, so no control of the window ever acts on a hotkey.
class KeyPreview final : public QObject {
public:
    explicit KeyPreview(TForm1& window) : m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
        if (!isOurs(watched)) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (leftToTheWindow(*key)) return false;
        // Accepting the override keeps menu and shortcut handling off the key, which then
        // arrives here as a key press.
        key->accept();
        if (type == QEvent::KeyPress && !pressedFocusedButton(*key)) {
            rondelia::platform::runReportingErrors([&] {
                int code = rondelia::platform::virtualKeyCode(*key);
                m_window.FormKeyDown(code, key->modifiers());
            });
        }
        return true;
    }

private:
    // Aimed at the main window or one of its controls, while no modal window is open. A
    // popup menu of the window is a window of its own, so keys there stay with the menu.
    bool isOurs(QObject* watched) const {
        if (!watched->isWidgetType()) return false;
        if (QApplication::activeModalWidget() != nullptr) return false;
        return static_cast<QWidget*>(watched)->window() == &m_window;
    }

    // The keys that the window uses first: Tab moves the focus, the arrows do where the
    // focused control does not take them, Enter presses the focused button.
    static bool leftToTheWindow(const QKeyEvent& key) {
        if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
        const QWidget* focus = QApplication::focusWidget();
        switch (key.key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return true;
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            return qobject_cast<const QAbstractSlider*>(focus) == nullptr;
        default:
            return false;
        }
    }

    // A plain Enter presses the focused push button, as in a dialog, instead of reaching
    // the players. On any other control (the loop box, the fader), or with a modifier
    // held, Enter is a key like the others: it must not flip the loop of a cart on air.
    static bool pressedFocusedButton(const QKeyEvent& key) {
        if (!rondelia::platform::isPlainEnter(key)) return false;
        auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
        if (button == nullptr) return false;
        if (!key.isAutoRepeat()) button->click();
        return true;
    }

    TForm1& m_window;
};

} // namespace

std::unique_ptr<QObject> TForm1::makeKeyPreview(TForm1& window) {
    auto preview = std::make_unique<KeyPreview>(window);
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->installEventFilter(preview.get());
    return preview;
}

void TForm1::FormKeyDown(int& Key, Qt::KeyboardModifiers Shift) {
    const bool stops = rondelia::platform::isShift(Shift) || rondelia::platform::isCtrl(Shift);
    if (Key == vk::Escape && rondelia::platform::isShift(Shift)) {
        StopAllSounds();
    } else if (Key != 0) {
        // A key without a code is no hotkey: 0 stands for "none" on the players.
        for (int i = 0; i < PanelCount; ++i) {
            if (Players[std::size_t(i)]->PanelStatus->Tag != Key) continue;
            if (stops)
                StopSound(i);
            else
                PlaySound(i);
        }
    }
    Key = 0;
}
