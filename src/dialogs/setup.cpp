#include "setup.h"

#include "bass.h"
#include "dialog_kit.h"
#include "error_report.h"
#include "file_dialog.h"
#include "keyrequest.h"
#include "look.h"
#include "mainformsound.h"
#include "parentsoundform.h"
#include "paths.h"
#include "ui_setup.h"

using rondelia::platform::reportingErrors;

const QString TFormSetup::LoadFilter =
    QStringLiteral("All available files (*.WAV;*.MP2;*.MP3;*.OGG)|*.WAV;*.MP2;*.MP3;*.OGG");

TFormSetup::TFormSetup(QWidget* owner) : QDialog(owner), m_ui(new Ui::TFormSetup) {
    m_ui->setupUi(this);
    Label2 = m_ui->Label2;
    EditFileLabel = m_ui->EditFileLabel;
    Label1 = m_ui->Label1;
    LabelFileNameL = m_ui->LabelFileNameL;
    ButtonLoad = m_ui->ButtonLoad;
    ButtonUnload = m_ui->ButtonUnload;
    ComboBoxDevice = m_ui->ComboBoxDevice;
    ButtonSoundTest = m_ui->ButtonSoundTest;
    Label3 = m_ui->Label3;
    EditCrossfade = m_ui->EditCrossfade;
    Label4 = m_ui->Label4;
    ButtonHotKeySelect = m_ui->ButtonHotKeySelect;
    LabelHotKey = m_ui->LabelHotKey;
    BitBtn1 = m_ui->BitBtn1;
    BitBtn2 = m_ui->BitBtn2;

    setFixedSize(size()); // a fixed dialog border
    rondelia::platform::setCharacterHeight(*LabelHotKey, 16, true);
    for (rondelia::platform::TLabel* label : {Label2, Label1, LabelFileNameL, Label3, Label4})
        label->adjustSize();
    // A path keeps its start and its file name; a key name from a session file can be any
    // text. Neither runs under the buttons beside it.
    LabelFileNameL->setElideMode(Qt::ElideMiddle);
    LabelHotKey->setElideMode(Qt::ElideRight);
    for (rondelia::platform::TLabel* label : {LabelFileNameL, LabelHotKey})
        label->setRoom(rondelia::platform::roomBeside(*label));
    ComboBoxDevice->setEditable(false);

    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    // Qt's own dialog, the same on every desktop.
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);

    rondelia::dialogs::makeOkButton(*this, *BitBtn1, false);
    rondelia::dialogs::makeCancelButton(*this, *BitBtn2, false);
    connect(BitBtn1, &QPushButton::clicked, this, reportingErrors([this] { ButtonOKClick(); }));
    // Esc and the close box reject the dialog as Cancel does.
    connect(BitBtn2, &QPushButton::clicked, this, reportingErrors([this] { ButtonCancelClick(); }));
    connect(ButtonLoad, &QPushButton::clicked, this,
            reportingErrors([this] { ButtonLoadClick(); }));
    connect(ButtonUnload, &QPushButton::clicked, this,
            reportingErrors([this] { ButtonUnloadClick(); }));
    connect(ButtonSoundTest, &QPushButton::clicked, this,
            reportingErrors([this] { ButtonSoundTestClick(); }));
    connect(ButtonHotKeySelect, &QPushButton::clicked, this,
            reportingErrors([this] { ButtonHotKeySelectClick(); }));
    rondelia::dialogs::pressButtonsOnPlainEnterOnly(*this);
    rondelia::dialogs::focusFirstTabStop(*this); // "Загрузить"
}

TFormSetup::~TFormSetup() = default;

void TFormSetup::ButtonLoadClick() {
    rondelia::platform::setFilter(*OpenDialog1, LoadFilter);
    if (rondelia::platform::execFileDialog(*OpenDialog1) != QDialog::Accepted) return;
    const QStringList chosen = OpenDialog1->selectedFiles();
    if (chosen.isEmpty()) return;
    LabelFileNameL->setCaption(chosen.front()); // the label is left to OK
}

void TFormSetup::ButtonUnloadClick() {
    LabelFileNameL->setCaption(QString());
    EditFileLabel->setText(QString());
}

void TFormSetup::ButtonSoundTestClick() {
    // Not kept: the stream frees itself at its end, so presses overlap freely. No output
    // (no sound device): nothing to try.
    const HSTREAM stream = Form1->CreateStreamOn(
        ComboBoxDevice->currentIndex(), rondelia::platform::testWavPath(), BASS_STREAM_AUTOFREE);
    if (stream != 0) BASS_ChannelPlay(stream, false);
}

void TFormSetup::ButtonHotKeySelectClick() {
    TFormKeyRequest request(this);
    request.exec();
    LabelHotKey->setCaption(request.Label2->Caption());
    LabelHotKey->Tag = request.Label2->Tag;
}

void TFormSetup::ButtonOKClick() {
    QString path = LabelFileNameL->Caption();
    if (rondelia::platform::isExistingFile(path)) {
        if (EditFileLabel->text().isEmpty())
            EditFileLabel->setText(rondelia::platform::fileNameOf(path));
    } else {
        path.clear(); // a vanished file is dropped; the label stays
        LabelFileNameL->setCaption(path);
    }
    TFormOneSound& player = *Form1->Players[std::size_t(Tag)];
    player.LabelName->setCaption(EditFileLabel->text());
    player.LabelFileName->setCaption(path);
    player.LabelShortFileName->setCaption(shortFileNameOf(path));
    accept();
}

void TFormSetup::ButtonCancelClick() {
    reject();
}
