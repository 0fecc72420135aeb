// Commands from outside the window: the same starts and stops as the keyboard's, carried
// out here on the GUI thread, and what the players show, handed back for feedback.
#include "mainformsound.h"

#include "control_dialog.h"
#include "control_hub.h"
#include "error_report.h"
#include "message_box.h"
#include "parentsoundform.h"

#include <QMetaObject>

using rondelia::control::Command;
using rondelia::control::CommandKind;
using rondelia::control::ControlHub;
using rondelia::control::ControlSettings;
using rondelia::control::OscSettings;
using rondelia::control::PlayerState;
using rondelia::control::PlayerView;

namespace {

void tellPortFailure(int port, const QString& reason) {
    rondelia::platform::showMessageBox(
        QStringLiteral("Команды OSC не принимаются: порт UDP %1 недоступен (%2).\r\n"
                       "Выберите другой порт в меню «Пульт».")
            .arg(port)
            .arg(reason),
        QStringLiteral("Пульт"), QMessageBox::Warning);
}

PlayerState stateShown(const TFormOneSound& player, HSTREAM handle) {
    if (handle == 0) return PlayerState::Empty;
    const QColor light = player.PanelStatus->Color();
    if (light == QColor(Qt::green)) return PlayerState::Stopped;
    if (light == QColor(Qt::yellow)) return PlayerState::Playing;
    return PlayerState::Stalled;
}

} // namespace

QString TForm1::controlIniFile() const {
    return rondelia::control::controlIniPathBeside(m_setupIniPath);
}

void TForm1::startControl() {
    m_control = std::make_unique<ControlHub>(
        this, [this](const Command& command) { executeControl(command); }, PanelCount);
    // Last, so that it stays at the right end of the menu bar.
    Control1 = MainMenu1->addAction(QStringLiteral("Пульт"));
    Control1->setObjectName(QStringLiteral("Control1"));
    connect(Control1, &QAction::triggered, this,
            rondelia::platform::reportingErrors([this](bool) { Control1Click(); }));

    const ControlSettings settings = rondelia::control::readControlSettings(controlIniFile());
    const QString failure = m_control->applyOsc(settings.osc);
    if (!failure.isEmpty()) {
        // Said once the window is up; the players work meanwhile, only not from outside.
        QMetaObject::invokeMethod(
            this, [port = settings.osc.port, failure] { tellPortFailure(port, failure); },
            Qt::QueuedConnection);
    }
    startGlobalHotkeys(settings.hotkeys.global);
    publishControlState();
}

void TForm1::Control1Click() {
    if (!m_control) return;
    const OscSettings osc = m_control->oscSettings();
    const auto counters = m_control->oscCounters();
    TFormControl dialog(this);
    dialog.setSettings(osc);
    if (!osc.enabled)
        dialog.LabelStatus->setText(QStringLiteral("Команды OSC не принимаются."));
    else if (!m_control->oscListening())
        dialog.LabelStatus->setText(QStringLiteral("Порт UDP %1 недоступен.").arg(osc.port));
    else
        dialog.LabelStatus->setText(
            QStringLiteral("Принимаются команды на %1, порт UDP %2.")
                .arg(osc.remote ? QStringLiteral("всех адресах") : QStringLiteral("127.0.0.1"))
                .arg(osc.port));
    dialog.LabelCounters->setText(
        QStringLiteral("Получено пакетов: %1. Отброшено: с чужих адресов %2, не OSC %3, "
                       "неверных команд %4.")
            .arg(counters.received)
            .arg(counters.refused)
            .arg(counters.malformed)
            .arg(counters.rejected));
    showGlobalHotkeys(dialog);
    if (dialog.exec() != QDialog::Accepted) return;

    // What else the file holds is read afresh, so that nothing written there by hand
    // meanwhile is overwritten.
    const ControlSettings stored = rondelia::control::readControlSettings(controlIniFile());
    ControlSettings settings = stored;
    settings.osc = dialog.settings();
    settings.hotkeys = dialog.hotkeySettings();
    if (settings != stored) rondelia::control::writeControlSettings(controlIniFile(), settings);
    // The window may have closed while the dialog was open (a desktop's logout closes it
    // under a modal dialog): the settings are kept, and there is nothing left to apply.
    if (!m_control) return;
    if (const QString failure = m_control->applyOsc(settings.osc); !failure.isEmpty())
        tellPortFailure(settings.osc.port, failure);
    applyGlobalHotkeys(settings.hotkeys.global);
    publishControlState();
}

void TForm1::executeControl(const Command& command) {
    const auto index = std::size_t(command.player);
    const bool isPlayer = command.player >= 0 && command.player < PanelCount;
    switch (command.kind) {
    case CommandKind::Start:
        PlaySound(command.player);
        break;
    case CommandKind::Stop:
        StopSound(command.player);
        break;
    case CommandKind::Toggle:
        if (!isPlayer) break;
        if (BASS_ChannelIsActive(Channels[index].Handle) == BASS_ACTIVE_STOPPED)
            PlaySound(command.player);
        else
            StopSound(command.player);
        break;
    case CommandKind::StopAll:
        StopAllSounds();
        break;
    case CommandKind::SetVolume:
        // Through the fader, so that the operator sees it move and a fade goes on as it
        // does when the fader is dragged.
        if (isPlayer) Players[index]->TrackBar1->setValue(100 - command.volume);
        break;
    }
}

void TForm1::publishControlState() {
    if (!m_control || !m_control->wantsFeedback()) return;
    std::vector<PlayerView> views(std::size_t(std::min<qsizetype>(PanelCount, Players.size())));
    for (std::size_t i = 0; i < views.size(); ++i) {
        const TFormOneSound& player = *Players[i];
        views[i].state = stateShown(player, i < Channels.size() ? Channels[i].Handle : 0);
        views[i].time = player.LabelTime->text().toStdString();
    }
    m_control->publish(views);
}
