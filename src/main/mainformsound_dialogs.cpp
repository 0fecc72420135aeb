// The dialogs for all players: one fade time for every player, and the About box.
#include "mainformsound.h"

#include "CrossfadeTime.h"
#include "about.h"
#include "parentsoundform.h"
#include "str_to_int.h"

void TForm1::CrossfadeAdjustingClick() {
    int fadeTimeMs = 0;
    {
        // Released before a failed conversion is reported.
        TFormCrossfade dialog(this);
        dialog.Edit1->setText(QStringLiteral("1000"));
        if (dialog.exec() != QDialog::Accepted) return;
        fadeTimeMs = rondelia::platform::StrToInt(dialog.Edit1->text());
    }
    // Unlike the setup dialog, a value outside 101..9999 changes nothing and says nothing.
    if (fadeTimeMs <= 100 || fadeTimeMs >= 10000) return;
    for (int i = 0; i < PanelCount; ++i) Players[std::size_t(i)]->LabelCrossFade->Tag = fadeTimeMs;
}

void TForm1::About1Click() {
    TFormAbout about(this);
    about.exec();
}
