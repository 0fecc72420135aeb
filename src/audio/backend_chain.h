#pragma once
// Several sound systems as one backend: the devices of each come after every device of
// the ones before it, whatever their names, so that a sound system that appears or goes
// away later in the chain never moves the numbers of the devices before it.

#include "backend.h"

#include <memory>
#include <vector>

namespace rondelia::audio {

std::unique_ptr<Backend> makeBackendChain(std::vector<std::unique_ptr<Backend>> links); // [gui]

} // namespace rondelia::audio
