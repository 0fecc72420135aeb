/*
 * Builds the "Пульт" dialog in code: the OSC controls on top, then the MIDI group and the hotkeys
 * group, then OK and Cancel. setSettings and settings move OscSettings into and out of the
 * widgets. accept will not close the dialog while any entry of the address list fails to parse as
 * IPv4. updateEnabled runs after each toggle of a switch and after each setSettings, and enables
 * each OSC control only as far as the switches above it allow. The owner fills the hotkeys group's
 * switch and labels through setHotkeyState.
 */
#include "control_dialog.h"

#include "message_box.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QVBoxLayout>

using rondelia::control::HotkeySettings;
using rondelia::control::OscSettings;

TFormControl::TFormControl(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FormControl"));
    setWindowTitle(QStringLiteral("Пульт"));

    CheckBoxOsc = new QCheckBox(QStringLiteral("Принимать команды OSC"), this);
    CheckBoxOsc->setObjectName(QStringLiteral("CheckBoxOsc"));
    SpinEditPort = new QSpinBox(this);
    SpinEditPort->setObjectName(QStringLiteral("SpinEditPort"));
    // Port 0 is outside the range, so the box can only hold a port number from 1 up.
    SpinEditPort->setRange(1, 65535);
    CheckBoxRemote = new QCheckBox(QStringLiteral("Принимать команды с других компьютеров"), this);
    CheckBoxRemote->setObjectName(QStringLiteral("CheckBoxRemote"));
    EditAllow = new QLineEdit(this);
    EditAllow->setObjectName(QStringLiteral("EditAllow"));
    EditAllow->setPlaceholderText(QStringLiteral("например, 192.168.1.20, 192.168.1.21"));
    LabelStatus = new QLabel(this);
    LabelStatus->setObjectName(QStringLiteral("LabelStatus"));
    LabelStatus->setWordWrap(true);
    LabelCounters = new QLabel(this);
    LabelCounters->setObjectName(QStringLiteral("LabelCounters"));
    LabelCounters->setWordWrap(true);
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->setObjectName(QStringLiteral("Buttons"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Порт UDP:"), SpinEditPort);
    form->addRow(CheckBoxRemote);
    form->addRow(QStringLiteral("Разрешённые адреса:"), EditAllow);
    auto* note = new QLabel(QStringLiteral("Команды с этого компьютера (127.0.0.1) принимаются "
                                           "всегда. Пакеты с других адресов отбрасываются."),
                            this);
    note->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CheckBoxOsc);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(LabelStatus);
    layout->addWidget(LabelCounters);
    // buildMidiGroup and makeHotkeysBox create and assign their member widgets here, so none of
    // those members may be used earlier in the constructor.
    layout->addWidget(buildMidiGroup());
    layout->addWidget(makeHotkeysBox());
    layout->addWidget(Buttons);

    connect(Buttons, &QDialogButtonBox::accepted, this, &TFormControl::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &TFormControl::reject);
    connect(CheckBoxOsc, &QCheckBox::toggled, this, [this] { updateEnabled(); });
    connect(CheckBoxRemote, &QCheckBox::toggled, this, [this] { updateEnabled(); });
    // Fills the widgets from default settings, which also runs updateEnabled for the first time;
    // the owner's own setSettings call later overwrites them.
    setSettings(OscSettings{});
}

void TFormControl::setSettings(const OscSettings& settings) {
    CheckBoxOsc->setChecked(settings.enabled);
    SpinEditPort->setValue(settings.port);
    CheckBoxRemote->setChecked(settings.remote);
    // Shown as "a, b"; settings() splits the text back into entries with splitAddressList.
    EditAllow->setText(settings.allow.join(QStringLiteral(", ")));
    updateEnabled();
}

OscSettings TFormControl::settings() const {
    OscSettings settings;
    settings.enabled = CheckBoxOsc->isChecked();
    settings.port = SpinEditPort->value();
    settings.remote = CheckBoxRemote->isChecked();
    settings.allow = rondelia::control::splitAddressList(EditAllow->text());
    return settings;
}

void TFormControl::accept() {
    // The first entry that does not parse is reported, and the dialog stays open with the focus in
    // the address box so that entry can be corrected.
    for (const QString& entry : rondelia::control::splitAddressList(EditAllow->text())) {
        if (rondelia::control::parseIpv4(entry)) continue;
        rondelia::platform::showMessageBox(
            QStringLiteral("«%1» — не адрес IPv4. Укажите адреса через запятую, "
                           "например 192.168.1.20, 192.168.1.21.")
                .arg(entry),
            QStringLiteral("Пульт"), QMessageBox::Warning);
        EditAllow->setFocus();
        return;
    }
    QDialog::accept();
}

void TFormControl::updateEnabled() {
    const bool osc = CheckBoxOsc->isChecked();
    SpinEditPort->setEnabled(osc);
    CheckBoxRemote->setEnabled(osc);
    // The address box needs both switches. With OSC off, the remote switch is disabled but keeps
    // its check, so the address box is disabled too.
    EditAllow->setEnabled(osc && CheckBoxRemote->isChecked());
}

QGroupBox* TFormControl::makeHotkeysBox() {
    GroupBoxHotkeys = new QGroupBox(QStringLiteral("Клавиши плейеров"), this);
    GroupBoxHotkeys->setObjectName(QStringLiteral("GroupBoxHotkeys"));
    CheckBoxGlobalKeys = new QCheckBox(
        QStringLiteral("Клавиши плейеров действуют и в других программах"), GroupBoxHotkeys);
    CheckBoxGlobalKeys->setObjectName(QStringLiteral("CheckBoxGlobalKeys"));
    LabelHotkeyState = new QLabel(GroupBoxHotkeys);
    LabelHotkeyState->setObjectName(QStringLiteral("LabelHotkeyState"));
    LabelHotkeyState->setWordWrap(true);
    LabelHotkeysHeld = new QLabel(GroupBoxHotkeys);
    LabelHotkeysHeld->setObjectName(QStringLiteral("LabelHotkeysHeld"));
    LabelHotkeysHeld->setWordWrap(true);
    auto* layout = new QVBoxLayout(GroupBoxHotkeys);
    layout->addWidget(CheckBoxGlobalKeys);
    layout->addWidget(LabelHotkeyState);
    layout->addWidget(LabelHotkeysHeld);
    // Starts disabled with both labels empty and the held list hidden, until the owner reports the
    // real state.
    setHotkeyState(false, QString(), {});
    return GroupBoxHotkeys;
}

void TFormControl::setHotkeySettings(const HotkeySettings& settings) {
    CheckBoxGlobalKeys->setChecked(settings.global);
}

HotkeySettings TFormControl::hotkeySettings() const {
    return HotkeySettings{.global = CheckBoxGlobalKeys->isChecked()};
}

void TFormControl::setHotkeyState(bool possible, const QString& state, const QStringList& held) {
    // A switch that can do nothing here stays as the file has it, but cannot be turned.
    CheckBoxGlobalKeys->setEnabled(possible);
    // An empty state clears the label rather than leaving the prefix on its own.
    LabelHotkeyState->setText(state.isEmpty() ? QString() : QStringLiteral("Состояние: ") + state);
    LabelHotkeysHeld->setText(
        held.isEmpty() ? QString()
                       : QStringLiteral("Заняты другой программой (действуют только в окне "
                                        "плейеров): ") +
                             held.join(QStringLiteral(", ")));
    // Hidden when no key is held, so the layout leaves no gap for an empty line.
    LabelHotkeysHeld->setVisible(!held.isEmpty());
}
