#pragma once
// Hooks into the engine for tests and benchmarks: another backend, another library
// version, decoders that a test controls, and a way to wait for the decoder workers.

#include "backend.h"
#include "bass.h"
#include "stream.h"

#include <cstdint>
#include <memory>

namespace rondelia::audio {

// Makes the library use `backend` from now on, after freeing every device and stream.
void useBackend(std::shared_ptr<Backend> backend); // [gui]
// Makes BASS_GetVersion report `version`, to try the version check.
void setLibraryVersion(std::uint32_t version); // [gui]
// Returns once every stream's buffer has been refilled as far as it goes and every length
// has been counted.
void waitForDecoder(); // [gui]
// Returns once every stream's first second has been decoded, whatever else is pending (a
// count or a read that a test holds up).
void waitForHeads(); // [gui]
// Streams created from now on open their files with `opener` (null: the real decoders).
void useDecoderOpener(DecoderOpener opener); // [gui]
// Times the stream's buffer ran dry while it played; 0 for a handle that is not live.
std::uint64_t streamDryCount(HSTREAM handle); // [gui]
// Starts that device `device` (from 1) had its output rewrite its queue for, so that they
// were heard ahead of it; 0 for a device that is not initialised.
std::uint64_t outputRewrites(DWORD device); // [gui]
// How many decoder workers there are now (the watchdog adds one for reads that hang).
std::size_t decoderWorkerCount(); // [any]

} // namespace rondelia::audio
