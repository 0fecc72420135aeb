#include "parentsoundform.h"

#include "error_report.h"
#include "look.h"
#include "mainformsound.h"
#include "ui_parentsoundform.h"

namespace {

// The stream of the player with this index, 0 when there is none.
HSTREAM streamOf(int index) {
    if (Form1 == nullptr || index < 0 || index >= int(Form1->Channels.size())) return 0;
    return Form1->Channels[std::size_t(index)].Handle;
}

} // namespace

TFormOneSound::TFormOneSound(QWidget* parent) : QWidget(parent), m_ui(new Ui::TFormOneSound) {
    m_ui->setupUi(this);
    // The player paints its own background, in the window's colour, so that Qt takes it
    // as one opaque block: whenever some widget in it changes its colours (a status light,
    // a counter), Qt works out again what covers the window, and would otherwise look
    // into every widget of every player of the grid for it.
    setAutoFillBackground(true);
    Panel1 = m_ui->Panel1;
    LabelNumber = m_ui->LabelNumber;
    LabelName = m_ui->LabelName;
    LabelShortFileName = m_ui->LabelShortFileName;
    LabelFileName = m_ui->LabelFileName;
    LabelTime = m_ui->LabelTime;
    LabelDevice = m_ui->LabelDevice;
    LabelCrossFade = m_ui->LabelCrossFade;
    ButtonPlay = m_ui->ButtonPlay;
    ButtonStop = m_ui->ButtonStop;
    PanelStatus = m_ui->PanelStatus;
    TrackBar1 = m_ui->TrackBar1;
    CheckBoxLoop = m_ui->CheckBoxLoop;

    using rondelia::platform::setCharacterHeight;
    setCharacterHeight(*LabelName, 15, true);
    setCharacterHeight(*LabelTime, 13, true);
    // The label's start says most about it; the file name's end is the file's own name.
    LabelName->setElideMode(Qt::ElideRight);
    LabelShortFileName->setElideMode(Qt::ElideLeft);
    // In the compact view the loop box's frame reaches over the counter's first digit: the
    // counter lies on top, so that a press on any digit it shows is the counter's.
    LabelTime->raise();

    // Labels size themselves to their text.
    for (rondelia::platform::TLabel* label :
         {LabelNumber, LabelName, LabelShortFileName, LabelTime})
        label->adjustSize();
    FitTexts();
    // The counter changes every second on every playing player, and on one tick for all of
    // those started together: it keeps the size of its widest text up to 99:59.
    QStringList counters;
    for (char digit = '0'; digit <= '9'; ++digit)
        counters << QString(2, QChar(digit)) + u':' + QString(2, QChar(digit));
    LabelTime->holdSizeFor(counters);

    // The design's colours: the status light starts red, the counter black.
    PanelStatus->setColor(Qt::red);
    QPalette counter = LabelTime->palette();
    counter.setColor(QPalette::WindowText, Qt::black);
    LabelTime->setPalette(counter);

    using rondelia::platform::reportingErrors;
    connect(ButtonPlay, &QPushButton::clicked, this,
            reportingErrors([this] { ButtonPlayClick(); }));
    connect(ButtonStop, &QPushButton::clicked, this,
            reportingErrors([this] { ButtonStopClick(); }));
    // Both also run when code changes the position or the check state (a session read).
    connect(TrackBar1, &QSlider::valueChanged, this,
            reportingErrors([this](int) { TrackBar1Change(); }));
    connect(CheckBoxLoop, &QCheckBox::toggled, this,
            reportingErrors([this](bool) { CheckBoxLoopClick(); }));
    LabelTime->OnMouseDown = [this](Qt::MouseButton button) { LabelTimeMouseDown(button); };
    Panel1->OnMouseDown = [this](Qt::MouseButton button) { Panel1MouseDown(button); };

    FormCreate();
}

TFormOneSound::~TFormOneSound() = default;

void TFormOneSound::FitTexts() {
    for (rondelia::platform::TLabel* label : {LabelName, LabelShortFileName})
        label->setRoom(rondelia::platform::roomBeside(*label));
}

void TFormOneSound::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FitTexts();
}

void TFormOneSound::FormCreate() {
    TrackBar1->setValue(0);
}

void TFormOneSound::ButtonPlayClick() {
    Form1->PlaySound(Tag);
}

void TFormOneSound::ButtonStopClick() {
    Form1->StopSound(Tag);
}

void TFormOneSound::TrackBar1Change() {
    ApplyVolume(streamOf(Tag));
}

void TFormOneSound::CheckBoxLoopClick() {
    ApplyLoop(streamOf(Tag));
}

void TFormOneSound::ApplyVolume(HSTREAM stream, double fade) const {
    BASS_ChannelSetAttributes(stream, 0, streamVolumeOf(TrackBar1->value(), fade), -101);
}

void TFormOneSound::ApplyLoop(HSTREAM stream) const {
    BASS_CHANNELINFO info;
    if (!BASS_ChannelGetInfo(stream, &info)) return; // no stream
    if (CheckBoxLoop->isChecked())
        info.flags |= BASS_SAMPLE_LOOP;
    else
        info.flags &= ~BASS_SAMPLE_LOOP;
    BASS_ChannelSetFlags(stream, info.flags);
}

int streamVolumeOf(int faderPosition, double fade) {
    return int((100 - faderPosition) * fade);
}

void TFormOneSound::LabelTimeMouseDown(Qt::MouseButton) {
    LabelTime->Tag = LabelTime->Tag == 0 ? -1 : 0;
}

void TFormOneSound::Panel1MouseDown(Qt::MouseButton button) {
    if (button == Qt::RightButton) RunSetupDialog();
}
