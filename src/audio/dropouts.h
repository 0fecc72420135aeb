#pragma once
// The dropouts heard so far: what the program logs and what tests and benchmarks assert
// on. An engine that does not count its dropouts cannot show that it has none.

#include "bass.h"

#include <cstdint>
#include <vector>

namespace rondelia::audio {

struct OutputDropouts {
    DWORD device = 0;             // the device number, from 1
    std::uint64_t underflows = 0; // times the sound system found the output's buffer empty
    std::uint64_t latencyUs = 0;  // the buffering the output asks for now (it grows after
                                  // underflows); 0 where the output has no such setting
};

struct Dropouts {
    std::vector<OutputDropouts> outputs; // the initialised devices
    std::uint64_t dryRings = 0;          // times a playing stream's buffer ran dry
};

Dropouts dropouts(); // [gui]

} // namespace rondelia::audio
