// The MIDI part of the "Пульт" dialog: the switch, the system, the port to connect to, the
// mappings and learning. Kept in a group and a file of its own.
#include "control_dialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include <algorithm>

using rondelia::control::MidiAction;
using rondelia::control::MidiEvent;
using rondelia::control::MidiKind;
using rondelia::control::MidiMapping;
using rondelia::control::MidiSettings;
using rondelia::control::MidiSystem;

namespace {

// In the order of the action box.
constexpr MidiAction midiActions[] = {MidiAction::Toggle, MidiAction::Start, MidiAction::Stop,
                                      MidiAction::Volume};

// Caption of an action for the list's third column and for the action box. The final empty return
// is reached only for a value that is none of the four cases.
QString actionCaption(MidiAction action) {
    switch (action) {
    case MidiAction::Start:
        return QStringLiteral("старт");
    case MidiAction::Stop:
        return QStringLiteral("стоп");
    case MidiAction::Toggle:
        return QStringLiteral("старт/стоп");
    case MidiAction::Volume:
        return QStringLiteral("громкость");
    }
    return {};
}

// Caption for the message column and the status line; for example, note 60 on channel 1 reads
// "нота 60, канал 1". The channel is shown as stored, with no offset added.
QString messageCaption(MidiKind kind, int channel, int number) {
    return (kind == MidiKind::Note ? QStringLiteral("нота %1, канал %2")
                                   : QStringLiteral("контроллер %1, канал %2"))
        .arg(number)
        .arg(channel);
}

} // namespace

// Creates every MIDI widget as a child of the group and lays them out. The constructor calls it
// before the owner can set listMidiPorts, so the port box is filled here with its first item only.
QGroupBox* TFormControl::buildMidiGroup() {
    GroupMidi = new QGroupBox(QStringLiteral("MIDI"), this);
    GroupMidi->setObjectName(QStringLiteral("GroupMidi"));
    CheckBoxMidi = new QCheckBox(QStringLiteral("Принимать команды MIDI"), GroupMidi);
    CheckBoxMidi->setObjectName(QStringLiteral("CheckBoxMidi"));
    ComboBoxMidiSystem = new QComboBox(GroupMidi);
    ComboBoxMidiSystem->setObjectName(QStringLiteral("ComboBoxMidiSystem"));
    ComboBoxMidiSystem->addItem(QStringLiteral("ALSA"));
    ComboBoxMidiSystem->addItem(QStringLiteral("JACK"));
    ComboBoxMidiPort = new QComboBox(GroupMidi);
    ComboBoxMidiPort->setObjectName(QStringLiteral("ComboBoxMidiPort"));
    ListMidi = new QTreeWidget(GroupMidi);
    ListMidi->setObjectName(QStringLiteral("ListMidi"));
    ListMidi->setColumnCount(3);
    ListMidi->setHeaderLabels(
        {QStringLiteral("Плейер"), QStringLiteral("Сообщение"), QStringLiteral("Действие")});
    ListMidi->setRootIsDecorated(false);
    ListMidi->setSelectionMode(QAbstractItemView::SingleSelection);
    ListMidi->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ListMidi->setMinimumHeight(120);
    SpinEditMidiPlayer = new QSpinBox(GroupMidi);
    SpinEditMidiPlayer->setObjectName(QStringLiteral("SpinEditMidiPlayer"));
    // One player until setMidiSettings widens the range to the real player count.
    SpinEditMidiPlayer->setRange(1, 1);
    ComboBoxMidiAction = new QComboBox(GroupMidi);
    ComboBoxMidiAction->setObjectName(QStringLiteral("ComboBoxMidiAction"));
    for (const MidiAction action : midiActions) ComboBoxMidiAction->addItem(actionCaption(action));
    ButtonMidiLearn = new QPushButton(QStringLiteral("Обучить"), GroupMidi);
    ButtonMidiLearn->setObjectName(QStringLiteral("ButtonMidiLearn"));
    // With auto-default off, Enter pressed while this button has the focus goes to the dialog's
    // default button instead of pressing this one.
    ButtonMidiLearn->setAutoDefault(false);
    ButtonMidiRemove = new QPushButton(QStringLiteral("Удалить"), GroupMidi);
    ButtonMidiRemove->setObjectName(QStringLiteral("ButtonMidiRemove"));
    ButtonMidiRemove->setAutoDefault(false);
    LabelMidiStatus = new QLabel(GroupMidi);
    LabelMidiStatus->setObjectName(QStringLiteral("LabelMidiStatus"));
    LabelMidiStatus->setWordWrap(true);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Система:"), ComboBoxMidiSystem);
    form->addRow(QStringLiteral("Подключиться к порту:"), ComboBoxMidiPort);
    auto* learnRow = new QHBoxLayout;
    learnRow->addWidget(new QLabel(QStringLiteral("Плейер:"), GroupMidi));
    learnRow->addWidget(SpinEditMidiPlayer);
    learnRow->addWidget(new QLabel(QStringLiteral("Действие:"), GroupMidi));
    learnRow->addWidget(ComboBoxMidiAction);
    learnRow->addWidget(ButtonMidiLearn);
    learnRow->addWidget(ButtonMidiRemove);
    learnRow->addStretch();
    auto* note = new QLabel(QStringLiteral("Контроллеры подключаются к порту «Rondelia» "
                                           "(клиент «Rondelia MIDI in»); подсветка кнопок "
                                           "идёт из порта «Rondelia» клиента «Rondelia MIDI out»."),
                            GroupMidi);
    note->setWordWrap(true);
    auto* layout = new QVBoxLayout(GroupMidi);
    layout->addWidget(CheckBoxMidi);
    layout->addLayout(form);
    layout->addWidget(ListMidi);
    layout->addLayout(learnRow);
    layout->addWidget(note);
    layout->addWidget(LabelMidiStatus);

    connect(CheckBoxMidi, &QCheckBox::toggled, this, [this] { updateMidiEnabled(); });
    // Changing the system lists that system's ports. The current port's data is passed so it stays
    // chosen, and it is shown as away if the new system does not offer it.
    connect(ComboBoxMidiSystem, &QComboBox::currentIndexChanged, this,
            [this] { fillMidiPorts(ComboBoxMidiPort->currentData().toString()); });
    connect(ListMidi, &QTreeWidget::itemSelectionChanged, this, [this] { midiSelectionChanged(); });
    connect(ComboBoxMidiAction, &QComboBox::activated, this, [this] { midiActionChosen(); });
    connect(ButtonMidiLearn, &QPushButton::clicked, this, [this] { startMidiLearning(); });
    // Drops the mapping at the current row, then selects the same row, the new last row when the
    // last one was removed, or nothing (-1) when the list is now empty. For example, removing row
    // 2 of 3 selects min(2, 1) = 1.
    connect(ButtonMidiRemove, &QPushButton::clicked, this, [this] {
        const int row = ListMidi->indexOfTopLevelItem(ListMidi->currentItem());
        if (row < 0 || std::size_t(row) >= m_midiMappings.size()) return;
        m_midiMappings.erase(m_midiMappings.begin() + row);
        showMidiMappings(std::min(row, int(m_midiMappings.size()) - 1));
    });
    fillMidiPorts({});
    updateMidiEnabled();
    return GroupMidi;
}

// The system index is set with its signals blocked, so the change does not refill the ports with
// the old choice; fillMidiPorts then runs once with the saved port.
void TFormControl::setMidiSettings(const MidiSettings& settings, int playerCount) {
    CheckBoxMidi->setChecked(settings.enabled);
    {
        const QSignalBlocker quiet(ComboBoxMidiSystem);
        ComboBoxMidiSystem->setCurrentIndex(settings.system == MidiSystem::Jack ? 1 : 0);
    }
    fillMidiPorts(settings.port);
    // At least 1, so a player count of zero still leaves a valid range.
    SpinEditMidiPlayer->setRange(1, std::max(1, playerCount));
    m_midiMappings = settings.mappings;
    // Selecting the first mapping also loads its player and action into the learning boxes; with
    // no mappings, nothing is selected.
    showMidiMappings(m_midiMappings.empty() ? -1 : 0);
    updateMidiEnabled();
}

MidiSettings TFormControl::midiSettings() const {
    MidiSettings settings;
    settings.enabled = CheckBoxMidi->isChecked();
    // Any index other than 1 reads as ALSA, matching the order in which the items were added.
    settings.system = ComboBoxMidiSystem->currentIndex() == 1 ? MidiSystem::Jack : MidiSystem::Alsa;
    settings.port = ComboBoxMidiPort->currentData().toString();
    settings.mappings = m_midiMappings;
    // The file keeps them by player: the same order here, so that what is shown after OK is
    // what the file gives back.
    std::stable_sort(
        settings.mappings.begin(), settings.mappings.end(),
        [](const MidiMapping& a, const MidiMapping& b) { return a.player < b.player; });
    return settings;
}

void TFormControl::fillMidiPorts(const QString& chosen) {
    // Signals stay blocked while the box is rebuilt, so clearing and refilling it emits no index
    // changes.
    const QSignalBlocker quiet(ComboBoxMidiPort);
    ComboBoxMidiPort->clear();
    ComboBoxMidiPort->addItem(QStringLiteral("нет, только свой порт «Rondelia»"), QString());
    QString why;
    const MidiSystem system =
        ComboBoxMidiSystem->currentIndex() == 1 ? MidiSystem::Jack : MidiSystem::Alsa;
    // With no lister set, only the first item appears and `why` stays empty.
    const QStringList ports = listMidiPorts ? listMidiPorts(system, why) : QStringList{};
    for (const QString& port : ports) ComboBoxMidiPort->addItem(port, port);
    if (!chosen.isEmpty() && !ports.contains(chosen))
        // Kept while it is away: the program connects when it comes back.
        ComboBoxMidiPort->addItem(QStringLiteral("%1 (сейчас нет)").arg(chosen), chosen);
    // When findData finds no match and returns -1, the choice falls back to item 0, the
    // no-connection item.
    ComboBoxMidiPort->setCurrentIndex(std::max(0, ComboBoxMidiPort->findData(chosen)));
    // The status line changes only when the lister gives a reason; otherwise it keeps its earlier
    // text.
    if (!why.isEmpty()) LabelMidiStatus->setText(why);
}

// Rebuilds the list from m_midiMappings, so row i always shows mapping i; the remove button,
// midiSelectionChanged and midiActionChosen all rely on that match. Signals are blocked during the
// rebuild, so midiSelectionChanged is called once, explicitly, at the end.
void TFormControl::showMidiMappings(int select) {
    const QSignalBlocker quiet(ListMidi);
    ListMidi->clear();
    for (const MidiMapping& mapping : m_midiMappings) {
        // Players are stored from 0 and shown from 1.
        ListMidi->addTopLevelItem(
            new QTreeWidgetItem({QString::number(mapping.player + 1),
                                 messageCaption(mapping.kind, mapping.channel, mapping.number),
                                 actionCaption(mapping.action)}));
    }
    // A row outside the list, such as -1, leaves no row current.
    if (select >= 0 && select < ListMidi->topLevelItemCount())
        ListMidi->setCurrentItem(ListMidi->topLevelItem(select));
    midiSelectionChanged();
}

// Keeps the remove button in step with the selection and copies the selected mapping's player and
// action into the learning boxes. With nothing selected, those boxes keep their values.
void TFormControl::midiSelectionChanged() {
    const int row = ListMidi->indexOfTopLevelItem(ListMidi->currentItem());
    const bool selected = row >= 0 && std::size_t(row) < m_midiMappings.size();
    ButtonMidiRemove->setEnabled(selected && CheckBoxMidi->isChecked());
    if (!selected) return;
    const MidiMapping& mapping = m_midiMappings[std::size_t(row)];
    SpinEditMidiPlayer->setValue(mapping.player + 1);
    // The action's position in midiActions is its index in the box, because the box was filled
    // from that array in order.
    ComboBoxMidiAction->setCurrentIndex(
        int(std::find(std::begin(midiActions), std::end(midiActions), mapping.action) -
            std::begin(midiActions)));
}

// Applies the action chosen in the box to the selected mapping. activated fires only on a choice
// made by the user, not on setCurrentIndex, so midiSelectionChanged loading the box does not lead
// back here.
void TFormControl::midiActionChosen() {
    const int row = ListMidi->indexOfTopLevelItem(ListMidi->currentItem());
    if (row < 0 || std::size_t(row) >= m_midiMappings.size()) return;
    MidiMapping& mapping = m_midiMappings[std::size_t(row)];
    const MidiAction action = midiActions[ComboBoxMidiAction->currentIndex()];
    if (action == MidiAction::Volume && mapping.kind != MidiKind::Controller) {
        // A note has no position for a fader to follow.
        LabelMidiStatus->setText(QStringLiteral("Громкостью управляет только контроллер."));
        // Puts the box back to the mapping's own action.
        midiSelectionChanged();
        return;
    }
    mapping.action = action;
    // Rebuilds the list so the new caption shows, with the same row still selected.
    showMidiMappings(row);
}

void TFormControl::startMidiLearning() {
    if (!learnMidi) return;
    // The settings as currently shown, with enabled forced on, so the ports are opened with the
    // system and port now in the boxes, before OK is pressed.
    MidiSettings settings = midiSettings();
    settings.enabled = true;
    const QString why = learnMidi(settings, [this](const MidiEvent& event) { midiLearned(event); });
    // A non-empty reason means learning did not start: the reason is shown and the learn button
    // stays usable.
    if (!why.isEmpty()) {
        LabelMidiStatus->setText(why);
        return;
    }
    // The learn button stays disabled until midiLearned clears the flag and calls
    // updateMidiEnabled.
    m_midiLearning = true;
    ButtonMidiLearn->setEnabled(false);
    LabelMidiStatus->setText(QStringLiteral("Нажмите кнопку контроллера для плейера %1.")
                                 .arg(SpinEditMidiPlayer->value()));
}

// Called back with the pad that was pressed. It builds a mapping from the player and the action in
// the boxes at that moment, not at the moment learning began.
void TFormControl::midiLearned(const MidiEvent& event) {
    m_midiLearning = false;
    MidiMapping learned;
    learned.player = SpinEditMidiPlayer->value() - 1;
    learned.kind = event.kind;
    learned.channel = event.channel;
    learned.number = event.number;
    learned.action = midiActions[ComboBoxMidiAction->currentIndex()];
    // A note asked to control volume is stored as start/stop, the same rule that midiActionChosen
    // keeps.
    if (learned.action == MidiAction::Volume && learned.kind != MidiKind::Controller)
        learned.action = MidiAction::Toggle;
    // Takes the place of the player's mapping for the same action, so that learning again
    // corrects a wrong pad instead of adding a second one.
    const auto same =
        std::find_if(m_midiMappings.begin(), m_midiMappings.end(), [&](const MidiMapping& m) {
            return m.player == learned.player && m.action == learned.action;
        });
    // Row of the replaced or appended mapping, which is selected after the rebuild; for example,
    // with two mappings and no match, the new one lands at row 2.
    int row = 0;
    if (same != m_midiMappings.end()) {
        *same = learned;
        row = int(same - m_midiMappings.begin());
    } else {
        m_midiMappings.push_back(learned);
        row = int(m_midiMappings.size()) - 1;
    }
    showMidiMappings(row);
    LabelMidiStatus->setText(
        QStringLiteral("Плейер %1: %2.")
            .arg(learned.player + 1)
            .arg(messageCaption(learned.kind, learned.channel, learned.number)));
    // Re-enables the learn button now that m_midiLearning is false.
    updateMidiEnabled();
}

void TFormControl::updateMidiEnabled() {
    const bool on = CheckBoxMidi->isChecked();
    for (QWidget* widget :
         {static_cast<QWidget*>(ComboBoxMidiSystem), static_cast<QWidget*>(ComboBoxMidiPort),
          static_cast<QWidget*>(ListMidi), static_cast<QWidget*>(SpinEditMidiPlayer),
          static_cast<QWidget*>(ComboBoxMidiAction)})
        widget->setEnabled(on);
    ButtonMidiLearn->setEnabled(on && !m_midiLearning);
    // Remove is enabled whenever MIDI is on and a row is current.
    ButtonMidiRemove->setEnabled(on && ListMidi->currentItem() != nullptr);
}
