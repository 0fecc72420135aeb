#pragma once

#include "tagged_widgets.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>

#include <memory>

namespace Ui {
class TFormSetup;
}

// One player's setup: file, label, output (with a test sound), hotkey and fade time. It
// holds a working copy of the player's settings in its controls; only OK writes them back.
// The player panel opens it and applies the result (TFormOneSound::RunSetupDialog).
// GUI thread only.
class TFormSetup : public QDialog {
public:
    explicit TFormSetup(QWidget* owner);
    ~TFormSetup() override;
    TFormSetup(const TFormSetup&) = delete;
    TFormSetup& operator=(const TFormSetup&) = delete;

    int Tag = 0; // the player's index

    rondelia::platform::TLabel* Label2;
    QLineEdit* EditFileLabel; // the label
    rondelia::platform::TLabel* Label1;
    rondelia::platform::TLabel* LabelFileNameL; // the file path, may be empty
    rondelia::platform::TButton* ButtonLoad;
    rondelia::platform::TButton* ButtonUnload;
    // The outputs, in the order of Form1->Outputs; the selection is the output index. The
    // operator can only pick an entry, never type one.
    QComboBox* ComboBoxDevice;
    rondelia::platform::TButton* ButtonSoundTest;
    rondelia::platform::TLabel* Label3;
    QLineEdit* EditCrossfade; // the fade time in ms, as typed
    rondelia::platform::TLabel* Label4;
    rondelia::platform::TButton* ButtonHotKeySelect;
    rondelia::platform::TLabel* LabelHotKey; // the hotkey's caption; Tag: its code
    rondelia::platform::TButton* BitBtn1;    // OK
    rondelia::platform::TButton* BitBtn2;    // Cancel
    QFileDialog* OpenDialog1;

    // The open dialog's filter, in the form "description|patterns".
    static const QString LoadFilter;

    void ButtonLoadClick();
    void ButtonUnloadClick();
    void ButtonSoundTestClick();
    void ButtonHotKeySelectClick();
    void ButtonOKClick();
    void ButtonCancelClick();

private:
    std::unique_ptr<Ui::TFormSetup> m_ui;
};
