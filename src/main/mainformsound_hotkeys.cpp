// The players' hotkeys while another program has the focus: held on the desktop as long
// as the operator's switch is on, always exactly the keys the players have, and handed to
// the window's own key handling when pressed.
#include "mainformsound.h"

#include "control_dialog.h"
#include "error_report.h"
#include "global_hotkeys.h"
#include "parentsoundform.h"

#include <QGuiApplication>
#include <QMetaObject>

using rondelia::control::GlobalHotkeys;

void TForm1::startGlobalHotkeys(bool on) {
    m_hotkeys = std::make_unique<GlobalHotkeys>(
        m_platformName.isEmpty() ? QGuiApplication::platformName() : m_platformName,
        [this](int key, Qt::KeyboardModifiers modifiers) {
            // Queued, so that the key acts between events as a key in the window does, and
            // not inside the toolkit's reading of the X connection.
            QMetaObject::invokeMethod(
                this,
                [this, key, modifiers] {
                    // Gone at close: no key may reach the players once their devices are.
                    if (!m_hotkeys) return;
                    rondelia::platform::runReportingErrors([&] {
                        int code = key;
                        FormKeyDown(code, modifiers);
                    });
                },
                Qt::QueuedConnection);
        },
        [this] { syncGlobalHotkeys(); });
    m_globalKeys = on;
    syncGlobalHotkeys();
}

void TForm1::syncGlobalHotkeys() {
    if (!m_hotkeys) return;
    std::vector<int> keys;
    for (int i = 0; i < PanelCount && std::size_t(i) < Players.size(); ++i)
        keys.push_back(Players[std::size_t(i)]->PanelStatus->Tag);
    m_hotkeys->apply(m_globalKeys, keys);
}

void TForm1::applyGlobalHotkeys(bool on) {
    m_globalKeys = on;
    syncGlobalHotkeys();
}

void TForm1::showGlobalHotkeys(TFormControl& dialog) const {
    dialog.setHotkeySettings({.global = m_globalKeys});
    if (!m_hotkeys) return;
    dialog.setHotkeyState(m_hotkeys->possible(), m_hotkeys->state(), m_hotkeys->heldElsewhere());
}
