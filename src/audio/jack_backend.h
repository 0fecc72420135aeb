#pragma once
// Output through a JACK server (jackd, or PipeWire's JACK service) when one runs. A server
// is never started for us: without one there is no device and nothing is said.
//
// The server is one device, id "jack", described "JACK" ("JACK (name)" for a server not
// named the default), whose speaker pairs are pairs of its own output ports: one pair for
// every two physical playback ports of the server, at least one. Ports 1 and 2 are the
// pair "FRONT OUT", named front_out_L and front_out_R, and so on by the pairs' names.
// When it opens they are connected to the physical playback ports in order, and from then
// on the routing is the operator's.
//
// The device plays at the server's rate, whatever rate it was opened at. JACK's process
// thread ([audio]) mixes through the render target a fixed piece at a time, so a period
// of any size, now or after the server changes it, needs no allocation. The graph's xruns
// are the output's underflows. A server that goes away (or changes its rate under us)
// ends the render calls and the target is told the device was lost; a thread of the
// output's own ("rondelia-jack") says so on standard error, once, and the dropouts at
// most once a second.

#include "backend.h"

#include <memory>

namespace rondelia::audio {

std::unique_ptr<Backend> makeJackBackend(); // [gui]

// The JACK name of port `channel` (from 0) of a device with `channels` ports:
// "front_out_L", "rear_out_R", "multichannel_out_9_10_L".
std::string jackPortName(int channels, int channel);

} // namespace rondelia::audio
