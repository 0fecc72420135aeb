#pragma once
// Driving the main window's control dialog from a test: an action armed before the menu
// command that opens the modal dialog runs once the dialog is up, from inside its event
// loop.

#include "control_dialog.h"

#include <functional>

namespace rondelia::testing {

// Acts on the control dialog once it is the modal window, looked for every 10 ms up to
// `triesLeft` times. A dialog that never shows up fails nothing here: the test fails on
// what it then sees, and any other modal window is closed so that no test hangs.
void whenDialog(std::function<void(TFormControl*)> action, int triesLeft = 200);

} // namespace rondelia::testing
