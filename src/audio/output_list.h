#pragma once
// The outputs that players choose from: every device of the library with each of its
// speaker pairs, built once at start-up; the devices' initialisation before it and their
// release at close. What the operator is told about a failure is the program's business.

#include "bass.h"

#include <string>
#include <vector>

namespace rondelia::audio {

struct TOutputEntry {
    int Device = 0;   // the library's device number, from 1
    DWORD Flags = 0;  // speaker flags for creating a stream on this output
    std::string Name; // "description / pair name", UTF-8
};

// The name of speaker pair `pair` (from 1) of a device with `speakers` channels.
std::string pairName(int speakers, int pair);

// Whether this library is the version the program was made for.
bool libraryVersionSupported();

// A device that could not be initialised: its number (0: none failed) and the error code.
struct DeviceFailure {
    int device = 0;
    int code = 0;
};

// Initialises every device at `sampleRate`, in order, and stops at the first that fails
// (the devices before it stay initialised). Returns how many were initialised.
int initialiseDevices(int sampleRate, void* window, DeviceFailure& failure);

// The outputs of devices 1 to `deviceCount`; device 1 is current afterwards.
std::vector<TOutputEntry> buildOutputList(int deviceCount);

// Frees devices 1 to `deviceCount`.
void releaseDevices(int deviceCount);

} // namespace rondelia::audio
