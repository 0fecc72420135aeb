#include "setup.h"

#include "bass.h"
#include "dialog_kit.h"
#include "error_report.h"
#include "file_dialog.h"
#include "keyrequest.h"
#include "mainformsound.h"
#include "parentsoundform.h"
#include "paths.h"
#include "ui_setup.h"

#include <QFile>

using rondelia::platform::reportingErrors;

const QString TFormSetup::LoadFilter =
    QStringLiteral("All available files (*.WAV;*.MP2;*.MP3;*.OGG)|*.WAV;*.MP2;*.MP3;*.OGG");

namespace {

// "*.WAV" becomes "*.[wW][aA][vV]": Qt's file dialog matches with the file system's
// letter case, which on Linux tells "a.wav" from "a.WAV".
QString anyCasePattern(const QString& pattern) {
    QString result;
    for (const QChar c : pattern) {
        if (c.isLetter() && c.toLower() != c.toUpper())
            result += u'[' + QString(c.toLower()) + QString(c.toUpper()) + u']';
        else
            result += c;
    }
    return result;
}

} // namespace

QStringList nameFiltersOf(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(u';', Qt::SkipEmptyParts))
            patterns << anyCasePattern(pattern.trimmed());
        // The dialog shows what stands before the last parenthesised list
        // (HideNameFilterDetails) and matches with that list.
        filters << parts[i] + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    return filters;
}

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
    for (rondelia::platform::TLabel* label : {Label2, Label1, LabelFileNameL, Label3, Label4})
        label->adjustSize();
    ComboBoxDevice->setEditable(false);

    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    // Qt's own dialog, so that the filter matches in any letter case everywhere.
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog1->setOption(QFileDialog::HideNameFilterDetails);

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
    OpenDialog1->setNameFilters(nameFiltersOf(LoadFilter));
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
    const int output = ComboBoxDevice->currentIndex();
    if (output < 0 || output >= Form1->OutputCount) return; // no device: nothing to try
    const auto& entry = Form1->Outputs[std::size_t(output)];
    BASS_SetDevice(DWORD(entry.Device));
    const QByteArray path = QFile::encodeName(rondelia::platform::testWavPath());
    // Not kept: the stream frees itself at its end, so presses overlap freely.
    const HSTREAM stream =
        BASS_StreamCreateFile(false, path.constData(), 0, 0, entry.Flags | BASS_STREAM_AUTOFREE);
    BASS_ChannelPlay(stream, false);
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
