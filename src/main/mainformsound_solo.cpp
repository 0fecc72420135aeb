// The SOLO modes and the window caption that names them: the playback work fills these in.
#include "mainformsound.h"

void TForm1::SoloModeChanged(QObject*) {}

void TForm1::SMC() {}

void TForm1::RenewFormCapture() {}
