#pragma once

#include <QStringList>

class QFileDialog;

namespace rondelia::platform {

// Qt name filters for a filter written "description|patterns", or several such pairs one
// after another ("a|*.a|b|*.b"), patterns separated by ";". Each description shows as it
// is written; each pattern matches names in any letter case, as the operator expects of
// "*.WPG" on any system: "*.WPG" becomes "*.[wW][pP][gG]". Qt's own dialog ignores case
// anyway, but the native dialogs of Linux desktops (GTK, the desktop portal) do not.
QStringList nameFiltersOf(const QString& filter);

// Gives the dialog such a filter, so that it shows the descriptions and not the patterns.
void setFilter(QFileDialog& dialog, const QString& filter);

// Runs a file dialog that its owner keeps for the next use, and returns its result.
//
// The dialog's file name box has a completion list, which is a window of its own. When
// the dialog is accepted while the list is up, or the list comes up after the dialog has
// gone (the folder's names arrive late), the list stays on the screen and takes the
// keyboard: the operator's next key, a hotkey on air, would only close it. So the list
// never outlives the dialog.
int execFileDialog(QFileDialog& dialog);

} // namespace rondelia::platform
