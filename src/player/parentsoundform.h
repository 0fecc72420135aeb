#pragma once

#include "bass.h"
#include "tagged_widgets.h"

#include <QWidget>

#include <memory>

namespace Ui {
class TFormOneSound;
}

// One player of the grid: a borderless panel whose widgets hold every setting of the
// player (see the member comments). Its stream and fade factor live in Form1->Channels
// at the player's index. GUI thread only.
class TFormOneSound : public QWidget {
public:
    explicit TFormOneSound(QWidget* parent = nullptr);
    ~TFormOneSound() override;
    TFormOneSound(const TFormOneSound&) = delete;
    TFormOneSound& operator=(const TFormOneSound&) = delete;

    int Tag = 0; // the player's index

    rondelia::platform::TPanel* Panel1;
    rondelia::platform::TLabel* LabelNumber;        // index + 1
    rondelia::platform::TLabel* LabelName;          // the label
    rondelia::platform::TLabel* LabelShortFileName; // "..." and the end of the file path
    rondelia::platform::TLabel* LabelFileName;      // the file path (hidden)
    rondelia::platform::TLabel* LabelTime;          // the counter; Tag: time mode, 0 remaining
    rondelia::platform::TLabel* LabelDevice;        // Tag: output index (hidden)
    rondelia::platform::TLabel* LabelCrossFade;     // Tag: fade time in ms (hidden)
    rondelia::platform::TButton* ButtonPlay;
    rondelia::platform::TButton* ButtonStop;
    rondelia::platform::TPanel* PanelStatus;  // Tag: hotkey code; caption: its name
    rondelia::platform::TTrackBar* TrackBar1; // volume position, 0 (full) at the top
    rondelia::platform::TCheckBox* CheckBoxLoop;

    void FormCreate();
    void ButtonPlayClick();
    void ButtonStopClick();
    void TrackBar1Change();
    void CheckBoxLoopClick();
    void LabelTimeMouseDown(Qt::MouseButton button);
    void Panel1MouseDown(Qt::MouseButton button);

    // The player's setup dialog, opened by a right press on the panel's surface.
    void RunSetupDialog();

    // The fader and the loop box, applied to the player's stream: as they change, and
    // again before every start and on every fading tick. The stream keeps its other flags.
    void ApplyVolume(HSTREAM stream, double fade = 1.0) const;
    void ApplyLoop(HSTREAM stream) const;

    // Gives the label and the short file name the room that their neighbours leave them
    // in the current view; a longer text is shown cut.
    void FitTexts();

protected:
    // Each view gives the player a size of its own, so a new size means new neighbours.
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<Ui::TFormOneSound> m_ui;
};

// The stream volume (0 to 100) for a fader position (0, at the top, is full volume) and a
// fade factor (1.0: no attenuation), truncated toward zero.
int streamVolumeOf(int faderPosition, double fade = 1.0);
