#include "parentsoundform.h"

// The player's setup dialog comes with the dialogs; until then a right press on the
// panel's surface opens nothing.
void TFormOneSound::RunSetupDialog() {}
