// The dialogs for all players: the dialogs' work fills these in.
#include "mainformsound.h"

void TForm1::CrossfadeAdjustingClick() {}

void TForm1::About1Click() {}
