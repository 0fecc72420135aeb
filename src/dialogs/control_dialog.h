#pragma once

#include "control_settings.h"
#include "midi_message.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <functional>
#include <vector>

class QGroupBox;

// The settings of remote control by OSC (whether it listens, on which port, and whether
// other machines may send, and which; what the endpoint is doing and what it has
// dropped) and by MIDI (in a group of its own). GUI thread only.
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

    // MIDI, in a group of its own (control_dialog_midi.cpp).
    QGroupBox* GroupMidi;
    QCheckBox* CheckBoxMidi;       // open the ports at all
    QComboBox* ComboBoxMidiSystem; // ALSA sequencer or JACK
    QComboBox* ComboBoxMidiPort;   // an existing port to connect to; the first item: none
    QTreeWidget* ListMidi;         // the mappings: player, message, action
    QSpinBox* SpinEditMidiPlayer;  // the player that learning maps
    QComboBox* ComboBoxMidiAction; // the selected mapping's action, and the next learned one's
    QPushButton* ButtonMidiLearn;  // the next pad pressed becomes the player's mapping
    QPushButton* ButtonMidiRemove; // removes the selected mapping
    QLabel* LabelMidiStatus;       // ports open or why not; what learning waits for

    // What the owner lends the dialog: the ports that a system offers (and why none), and
    // learning, which opens the ports as given if they are not open yet and calls back
    // with the next pad pressed (returns why it cannot, empty when it waits).
    using MidiPortLister = std::function<QStringList(rondelia::control::MidiSystem, QString& why)>;
    using MidiLearner =
        std::function<QString(const rondelia::control::MidiSettings&,
                              std::function<void(const rondelia::control::MidiEvent&)>)>;
    MidiPortLister listMidiPorts;
    MidiLearner learnMidi;

    void setMidiSettings(const rondelia::control::MidiSettings& settings, int playerCount);
    rondelia::control::MidiSettings midiSettings() const;
    void midiLearned(const rondelia::control::MidiEvent& event);

private:
    void updateEnabled();
    QGroupBox* buildMidiGroup();
    void fillMidiPorts(const QString& chosen);
    void showMidiMappings(int select);
    void midiSelectionChanged();
    void midiActionChosen();
    void startMidiLearning();
    void updateMidiEnabled();

    std::vector<rondelia::control::MidiMapping> m_midiMappings;
    bool m_midiLearning = false;
    QGroupBox* makeHotkeysBox();
};
