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

// Sizes the window so that its frame, decoration included, measures `outer`; the frame is
// known only once the window is on screen, so call it when it shows.
void setOuterSize(QDialog& dialog, QSize outer); // [gui]

} // namespace rondelia::dialogs
