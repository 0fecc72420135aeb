#pragma once

#include "control_settings.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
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

    void setSettings(const rondelia::control::OscSettings& settings);
    // The settings as shown; call only after the dialog was accepted (the addresses are
    // checked then).
    rondelia::control::OscSettings settings() const;

    void accept() override;

private:
    void updateEnabled();
};
