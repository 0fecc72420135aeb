#pragma once

#include "bass.h"
#include "output_list.h"
#include "tagged_widgets.h"

#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class TFormOneSound;
class TFormControl;
class QCloseEvent;

namespace rondelia::control {
class ControlHub;
class GlobalHotkeys;
struct Command;
} // namespace rondelia::control

namespace Ui {
class TForm1;
}

// One per player, at the player's index: its stream and its fade factor.
struct TChannelSlot {
    HSTREAM Handle = 0; // 0: the player has no stream
    double Fade = 1.0;  // 1.0: no attenuation
};

// What the start-up needs from outside, so that tests can put their own in place.
struct TForm1Environment {
    QString setupIniPath;             // empty: setup.ini where the program keeps it
    std::function<void()> stopNow;    // a device failed: end the program at once (tests return)
    std::function<void()> requestEnd; // end once the event loop runs, without closing
    QString platformName;             // the window system; empty: the toolkit's own
};

// The main window: the grid of players, the menus, the sessions. Everything runs on the
// GUI thread.
class TForm1 : public QMainWindow {
public:
    // Makes this the program's Form1, builds the window and runs the start-up (FormCreate).
    explicit TForm1(TForm1Environment environment = {});
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    static constexpr int RecentMax = 10;

    // Shared state, read and written by the players and dialogs through Form1.
    std::vector<TFormOneSound*> Players;
    int PanelCount = 0;
    std::vector<TChannelSlot> Channels;
    std::vector<rondelia::audio::TOutputEntry> Outputs;
    int OutputCount = 0;
    int DeviceCount = 0;
    std::array<QString, RecentMax> RecentFiles; // entry K at [K - 1]
    int RecentCount = 0;
    std::array<rondelia::platform::TMenuItem*, RecentMax> RecentItems{};
    int LastStarted = 0;
    bool Squeezed = false;
    int SoloMode = 0;
    int Tag = 0; // PanelCount, for the windows that need the number of players

    // Components.
    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* Load = nullptr;
    QAction* Save = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* N1 = nullptr;
    QAction* ViewNormal = nullptr;
    QAction* ViewCompact = nullptr;
    QMenu* ModeMenu = nullptr;
    rondelia::platform::TMenuItem* SoloOff = nullptr;
    rondelia::platform::TMenuItem* SoloWithoutLooped = nullptr;
    rondelia::platform::TMenuItem* SoloWithLooped = nullptr;
    QAction* CrossfadeAdjusting = nullptr;
    QAction* About1 = nullptr;
    QAction* Control1 = nullptr; // "Пульт": commands from outside the window
    // The file dialogs, made on first use (null until then).
    QFileDialog* openDialog();
    QFileDialog* saveDialog();
    QTimer* Timer1 = nullptr;

    // Start-up, grid and the two ways of ending.
    void FormCreate();
    void FormResize();
    void FormClose();
    void Exit1Click();

    // Views.
    void MakeFull();
    void MakeShort();
    void ViewNormalClick();
    void ViewCompactClick();

    // Sessions and the recent list; an empty path stands for setup.ini.
    void IniRead(const QString& path);
    void IniWrite(const QString& path);
    void LoadClick();
    void SaveClick();
    void OnRecentFileClick(QObject* Sender);
    void NewFileInRecent(const QString& path);

    // Player streams. A stream of `path` on output `output` (an index into Outputs), with
    // `flags` added to the output's own; 0 when there is no such output or no file.
    HSTREAM CreateStreamOn(int output, const QString& path, DWORD flags = 0) const;
    // Frees the player's stream, so a playing player falls silent, and makes a stopped one
    // anew from the file and output that its widgets hold.
    void RenewStream(int index);

    // Playback, the tick and the SOLO modes.
    void PlaySound(int index);
    void StopSound(int index);
    void StopAllSounds(); // StopSound for every player, in index order
    void Timer1Timer();
    void SoloModeChanged(QObject* Sender);
    void SMC();
    void RenewFormCapture();

    // Dialogs for all players.
    void CrossfadeAdjustingClick();
    void About1Click();

    // Commands from outside the window (OSC and MIDI; settings in control.ini beside
    // setup.ini), off until the operator turns them on. A command does what the keyboard
    // does.
    void Control1Click();
    void executeControl(const rondelia::control::Command& command);
    rondelia::control::ControlHub* control() const { return m_control.get(); }
    QString controlIniFile() const;
    QString midiStatusText() const;

    // The players' hotkeys while another program has the focus (control.ini, [hotkeys]
    // global), handed to FormKeyDown. Any change of a player's hotkey calls the sync, so
    // that exactly the assigned keys are held.
    rondelia::control::GlobalHotkeys* globalHotkeys() const { return m_hotkeys.get(); }
    void syncGlobalHotkeys();

    // Hotkeys: every key pressed in the window comes here before any control sees it, as a
    // virtual-key code with its modifiers; Key is 0 afterwards (consumed).
    void FormKeyDown(int& Key, Qt::KeyboardModifiers Shift);

    // The window's outer (frame) geometry, as stored in sessions.
    int outerWidth() const;
    int outerHeight() const;
    void setOuterWidth(int width);
    void setOuterHeight(int height);

    // The panel that holds the players (their parent), inside the scrolled client area.
    QWidget* grid() const;
    const QString& setupIniFile() const { return m_setupIniPath; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenu();
    void readStartupSettings(int& sampleRate);
    void createRecentItems();
    void startAudio(int sampleRate);
    void createPlayers();
    void updateGridExtent();
    QString sessionPath(const QString& path) const;
    void applyOuterSize();
    void keepOnScreen();
    void startControl();
    void publishControlState();
    void startGlobalHotkeys(bool on);
    void showGlobalHotkeys(TFormControl& dialog) const;
    void applyGlobalHotkeys(bool on);

    std::unique_ptr<Ui::TForm1> m_ui;
    QFileDialog* OpenDialog1 = nullptr;
    QFileDialog* SaveDialog1 = nullptr;
    QString m_setupIniPath;
    std::function<void()> m_stopNow;
    std::function<void()> m_requestEnd;
    QString m_platformName;
    // The outer size asked for. The frame is known only once the window is on screen, so
    // a size given before then is applied again when the frame shows up.
    QSize m_outerSize;
    bool m_frameKnown = false;
    // Hands the window's key presses to FormKeyDown before any control sees them; made
    // with the window, gone with it.
    static std::unique_ptr<QObject> makeKeyPreview(TForm1& window);
    std::unique_ptr<QObject> m_keyPreview = makeKeyPreview(*this);
    std::unique_ptr<rondelia::control::ControlHub> m_control;
    std::unique_ptr<rondelia::control::GlobalHotkeys> m_hotkeys;
    bool m_globalKeys = false; // the operator's switch, whether or not it can work here
};

// The program's one main window, set as soon as its construction begins.
extern TForm1* Form1;

// A player's file name as it shows: "..." and the last 40 characters; empty for no file.
QString shortFileNameOf(const QString& path);
// A recent item's caption: the last 30 characters of its path, each '&' doubled so that
// the menu shows it instead of taking it for the mark of a mnemonic.
QString recentCaptionOf(const QString& path);
