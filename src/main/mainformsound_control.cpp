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
using rondelia::control::MidiFailure;
using rondelia::control::MidiSettings;
using rondelia::control::MidiStartResult;
using rondelia::control::MidiSystem;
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

// What the dialog says when the MIDI ports cannot be had; the players work on meanwhile.
QString midiFailureText(const MidiStartResult& result) {
    switch (result.failure) {
    case MidiFailure::None:
        return {};
    case MidiFailure::NoSequencer:
        return QStringLiteral("Порты MIDI не открыты: на этом компьютере нет секвенсора ALSA "
                              "(%1). Выберите JACK или загрузите модуль snd-seq.")
            .arg(QString::fromStdString(result.reason));
    case MidiFailure::NoJackServer:
        return QStringLiteral("Порты MIDI не открыты: сервер JACK не запущен.");
    case MidiFailure::Other:
        break;
    }
    return QStringLiteral("Порты MIDI не открыты: %1").arg(QString::fromStdString(result.reason));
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
    // A MIDI failure at start is only told in the dialog: MIDI is a convenience beside the
    // keyboard, and a machine without a sequencer should not greet the operator with a box.
    m_control->applyMidi(settings.midi);
    startGlobalHotkeys(settings.hotkeys.global);
    publishControlState();
}

QString TForm1::midiStatusText() const {
    const MidiSettings& midi = m_control->midiSettings();
    if (!midi.enabled) return QStringLiteral("Команды MIDI не принимаются.");
    if (!m_control->midiRunning()) return midiFailureText(m_control->midiResult());
    QString text =
        QStringLiteral("Порты MIDI открыты (%1).")
            .arg(midi.system == MidiSystem::Jack ? QStringLiteral("JACK") : QStringLiteral("ALSA"));
    if (!midi.port.isEmpty())
        text += m_control->midiChosenConnected()
                    ? QStringLiteral(" Подключен порт «%1».").arg(midi.port)
                    : QStringLiteral(" Порта «%1» сейчас нет: он будет подключен, когда появится.")
                          .arg(midi.port);
    const auto counters = m_control->midiCounters();
    text += QStringLiteral(" Получено сообщений: %1, принято %2.")
                .arg(counters.received)
                .arg(counters.accepted);
    return text;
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
    dialog.listMidiPorts = [](MidiSystem system, QString& why) {
        MidiStartResult result;
        QStringList ports;
        for (const std::string& port : rondelia::control::MidiPort::inputPorts(system, result))
            ports << QString::fromStdString(port);
        why = midiFailureText(result);
        return ports;
    };
    dialog.learnMidi = [this](const MidiSettings& midi, auto learned) -> QString {
        if (!m_control) return {};
        // Opens the ports as the dialog shows them for as long as it is open; whatever it
        // ends with is applied below.
        const MidiStartResult result = m_control->applyMidi(midi);
        if (!result.ok()) return midiFailureText(result);
        m_control->learnMidi(std::move(learned));
        return {};
    };
    dialog.setMidiSettings(m_control->midiSettings(), PanelCount);
    dialog.LabelMidiStatus->setText(midiStatusText());
    dialog.LabelCounters->setText(
        QStringLiteral("Получено пакетов: %1. Отброшено: с чужих адресов %2, не OSC %3, "
                       "неверных команд %4.")
            .arg(counters.received)
            .arg(counters.refused)
            .arg(counters.malformed)
            .arg(counters.rejected));
    showGlobalHotkeys(dialog);
    const int answer = dialog.exec();
    if (m_control) m_control->learnMidi({});
    if (answer != QDialog::Accepted) {
        // Learning may have opened the ports as the dialog showed them.
        if (m_control)
            m_control->applyMidi(rondelia::control::readControlSettings(controlIniFile()).midi);
        return;
    }

    // What else the file holds is read afresh, so that nothing written there by hand
    // meanwhile is overwritten.
    const ControlSettings stored = rondelia::control::readControlSettings(controlIniFile());
    ControlSettings settings = stored;
    settings.osc = dialog.settings();
    settings.midi = dialog.midiSettings();
    settings.hotkeys = dialog.hotkeySettings();
    if (settings != stored) rondelia::control::writeControlSettings(controlIniFile(), settings);
    // The window may have closed while the dialog was open (a desktop's logout closes it
    // under a modal dialog): the settings are kept, and there is nothing left to apply.
    if (!m_control) return;
    if (const QString failure = m_control->applyOsc(settings.osc); !failure.isEmpty())
        tellPortFailure(settings.osc.port, failure);
    if (const MidiStartResult midi = m_control->applyMidi(settings.midi); !midi.ok())
        rondelia::platform::showMessageBox(midiFailureText(midi), QStringLiteral("Пульт"),
                                           QMessageBox::Warning);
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
