#pragma once
// The outputs that players choose from: every device of the library with each of its
// speaker pairs, built once at start-up; and the start-up's version check and the
// release of the devices at close.

#include "bass.h"

#include <functional>
#include <string>
#include <vector>

namespace rondelia::audio {

struct TOutputEntry {
    int Device = 0;   // the library's device number, from 1
    DWORD Flags = 0;  // speaker flags for creating a stream on this output
    std::string Name; // "description / pair name", UTF-8
};

// Shows a message box with no owner window and waits until it is closed.
using MessageBoxFunction =
    std::function<void(const std::string& text, const std::string& caption, bool errorIcon)>;

// The name of speaker pair `pair` (from 1) of a device with `speakers` channels.
std::string pairName(int speakers, int pair);

// Checks the library's version. On a wrong one, shows the message and then calls
// `requestEnd`, and returns normally: the start-up goes on.
void checkLibraryVersion(const MessageBoxFunction& showMessage,
                         const std::function<void()>& requestEnd);

// Initialises every device at `sampleRate`. On a device that fails, shows the message and
// returns false: the caller stops the program at once. `deviceCount` is the number of
// devices initialised.
bool initialiseDevices(int sampleRate, void* window, const MessageBoxFunction& showMessage,
                       int& deviceCount);

// The outputs of devices 1 to `deviceCount`; device 1 is current afterwards.
std::vector<TOutputEntry> buildOutputList(int deviceCount);

// Frees devices 1 to `deviceCount`.
void releaseDevices(int deviceCount);

} // namespace rondelia::audio
