#pragma once

class QFileDialog;

namespace rondelia::platform {

// Runs a file dialog that its owner keeps for the next use, and returns its result.
//
// The dialog's file name box has a completion list, which is a window of its own. When
// the dialog is accepted while the list is up, or the list comes up after the dialog has
// gone (the folder's names arrive late), the list stays on the screen and takes the
// keyboard: the operator's next key, a hotkey on air, would only close it. So the list
// never outlives the dialog.
int execFileDialog(QFileDialog& dialog);

} // namespace rondelia::platform
