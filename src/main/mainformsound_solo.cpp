// The SOLO modes: the menu that chooses one, and the window caption that names it. The
// monitor tick carries the fades out.
#include "mainformsound.h"

using rondelia::platform::TMenuItem;

namespace {

QString soloModeText(int mode) {
    switch (mode) {
    case 0:
        return QStringLiteral("Режим SOLO выключен");
    case 1:
        return QStringLiteral("Режим SOLO включен, исключая закольцованные семплы.");
    case 2:
        return QStringLiteral("Режим SOLO включен, включая закольцованные семплы.");
    default: // only a session file can hold another value
        return QString();
    }
}

} // namespace

void TForm1::SoloModeChanged(QObject* Sender) {
    const auto* item = dynamic_cast<const TMenuItem*>(Sender);
    if (item == nullptr) return;
    SoloMode = item->Tag;
    SMC();
}

void TForm1::SMC() {
    for (TMenuItem* item : {SoloOff, SoloWithoutLooped, SoloWithLooped}) item->setChecked(false);
    for (TMenuItem* item : {SoloOff, SoloWithoutLooped, SoloWithLooped})
        if (item->Tag == SoloMode) item->setChecked(true);
    RenewFormCapture();
    // Nobody counts as started last: every playing player that the mode covers fades out.
    LastStarted = PanelCount;
}

void TForm1::RenewFormCapture() {
    TForm1* window = Form1 != nullptr ? Form1 : this;
    window->setWindowTitle(QStringLiteral("Ронделия / ") + soloModeText(SoloMode));
}
