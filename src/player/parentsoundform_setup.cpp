// The player's setup dialog: opened by a right press on the panel's surface, applied
// here after OK.
#include "parentsoundform.h"

#include "error_report.h"
#include "mainformsound.h"
#include "setup.h"
#include "str_to_int.h"

namespace {

// Output, stream, hotkey and fade time, in this order: a fade time that is no number
// ends it with the first three in effect.
void applySetup(TFormOneSound& player, const TFormSetup& dialog) {
    TForm1& form = *Form1;
    const int index = player.Tag;

    // Nothing selected (no outputs at all): the player keeps its output.
    const int selected = dialog.ComboBoxDevice->currentIndex();
    if (selected >= 0) player.LabelDevice->Tag = selected;

    form.RenewStream(index); // a playing player falls silent here

    // The new hotkey is taken from every player that has it; with no hotkey, the players
    // without one lose whatever caption a session gave them.
    const int hotkey = dialog.LabelHotKey->Tag;
    for (TFormOneSound* other : form.Players) {
        if (other->PanelStatus->Tag != hotkey) continue;
        other->PanelStatus->Tag = 0;
        other->PanelStatus->setCaption(QString());
    }
    player.PanelStatus->Tag = hotkey;
    player.PanelStatus->setCaption(dialog.LabelHotKey->Caption());
    form.syncGlobalHotkeys();

    player.LabelCrossFade->Tag = rondelia::platform::StrToInt(dialog.EditCrossfade->text());
    if (player.LabelCrossFade->Tag < 100 || player.LabelCrossFade->Tag > 10000)
        player.LabelCrossFade->Tag = 1000;
}

} // namespace

void TFormOneSound::RunSetupDialog() {
    // Runs inside a mouse handler: a failure is reported here, after the dialog is gone.
    rondelia::platform::runReportingErrors([this] {
        TFormSetup dialog(this);
        dialog.setWindowTitle(QStringLiteral("Загрузка плейера №") + LabelNumber->Caption());
        dialog.Tag = Tag;
        dialog.LabelFileNameL->setCaption(LabelFileName->Caption());
        dialog.EditFileLabel->setText(LabelName->Caption());
        dialog.LabelHotKey->Tag = PanelStatus->Tag;
        dialog.LabelHotKey->setCaption(PanelStatus->Caption());
        dialog.EditCrossfade->setText(QString::number(LabelCrossFade->Tag));
        for (const auto& entry : Form1->Outputs)
            dialog.ComboBoxDevice->addItem(QString::fromStdString(entry.Name));
        // An output index that is no position in the list selects nothing.
        dialog.ComboBoxDevice->setCurrentIndex(
            LabelDevice->Tag < dialog.ComboBoxDevice->count() ? LabelDevice->Tag : -1);
        if (dialog.exec() != QDialog::Accepted) return;
        applySetup(*this, dialog);
    });
}
