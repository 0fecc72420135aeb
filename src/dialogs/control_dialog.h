#pragma once

#include "control_settings.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

// The settings of remote control by OSC: whether it listens, on which port, and whether
// other machines may send (and which). Shows what the endpoint is doing and what it has
// dropped. GUI thread only.
class TFormControl : public QDialog {
public:
    explicit TFormControl(QWidget* owner);

    QCheckBox* CheckBoxOsc;    // listen at all
    QSpinBox* SpinEditPort;    // UDP port
    QCheckBox* CheckBoxRemote; // listen for other machines
    QLineEdit* EditAllow;      // their addresses, separated by commas
    QLabel* LabelStatus;       // listening where, or why not
    QLabel* LabelCounters;     // what came in and what was dropped
    QDialogButtonBox* Buttons; // OK, Cancel

    // The players' hotkeys while another program has the focus.
    QGroupBox* GroupBoxHotkeys;
    QCheckBox* CheckBoxGlobalKeys; // on or off
    QLabel* LabelHotkeyState;      // "работает", or why not
    QLabel* LabelHotkeysHeld;      // the keys another program holds

    void setSettings(const rondelia::control::OscSettings& settings);
    // The settings as shown; call only after the dialog was accepted (the addresses are
    // checked then).
    rondelia::control::OscSettings settings() const;

    void setHotkeySettings(const rondelia::control::HotkeySettings& settings);
    rondelia::control::HotkeySettings hotkeySettings() const;
    // `possible`: whether the switch can do anything here (else it is disabled, and
    // `state` says why); `held`: the key combinations another program holds.
    void setHotkeyState(bool possible, const QString& state, const QStringList& held);

    void accept() override;

private:
    void updateEnabled();
    QGroupBox* makeHotkeysBox();
};
