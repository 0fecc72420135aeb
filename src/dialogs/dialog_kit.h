#pragma once
// What every dialog of the program shares: the OK and Cancel buttons with the platform's
// glyphs, and a size given for the whole window, frame included.

#include <QSize>

class QDialog;
class QPushButton;

namespace rondelia::dialogs {

// "OK": the default button (Enter), closes the dialog with Accepted when `closes`.
void makeOkButton(QDialog& dialog, QPushButton& button, bool closes = true); // [gui]
// "Cancel": closes the dialog with Rejected when `closes`, as Esc and the close box do.
void makeCancelButton(QDialog& dialog, QPushButton& button, bool closes = true); // [gui]

// Gives the focus on opening to the first control in the tab order, or to the window
// itself where no control takes the focus. Qt would move it to the default button when
// the first control is another push button, so that Space or Enter in a freshly opened
// setup dialog would confirm it instead of choosing a file. Call it once the controls
// and their tab order are set up.
void focusFirstTabStop(QDialog& dialog); // [gui]

// Enter presses a button (the focused one, or the default) only when no modifier is
// held; Shift+Enter and the like press none. Qt's own dialog code would press the focused
// button on Enter with any modifier, and the default one on Shift with the keypad's Enter.
void pressButtonsOnPlainEnterOnly(QDialog& dialog); // [gui]

// Sizes the window so that its frame, decoration included, measures `outer`; the frame is
// known only once the window is on screen, so call it when it shows.
void setOuterSize(QDialog& dialog, QSize outer); // [gui]

} // namespace rondelia::dialogs
