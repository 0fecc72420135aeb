// Starting and stopping players, and the monitor tick: the playback work fills these in.
#include "mainformsound.h"

void TForm1::PlaySound(int) {}

void TForm1::StopSound(int) {}

void TForm1::Timer1Timer() {}
