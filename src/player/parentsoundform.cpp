#include "parentsoundform.h"

#include "error_report.h"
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

    // Labels size themselves to their text, in whatever font the platform gives them.
    for (rondelia::platform::TLabel* label :
         {LabelNumber, LabelName, LabelShortFileName, LabelTime})
        label->adjustSize();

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
