#pragma once
// Output through the PulseAudio client library, which PulseAudio and PipeWire both serve.
//
// One threaded main loop per backend runs every stream's render callback ([audio]). It
// lives as long as the backend or any stream opened through it, in whatever order they
// go. The server is reached lazily, and again after it has gone away; a server that does
// not answer within two seconds gives an empty device list and a failed open, never a
// hang and never an autospawned server.
//
// Devices are sinks: the id is the sink's name, the channels its channel map. A stream
// plays float samples on exactly the sink's channels (no remapping or remixing by the
// server), with about 20 ms of buffer, of which the sink itself holds little until
// dropouts raise the buffer. It is not moved when its sink goes away: it stops, its target
// gets no more calls, and destroying it is still safe.
//
// A start does not wait behind the buffer: told of it (mixChanged, a write to an eventfd
// that the loop thread watches), the stream asks the server where the sink reads, has its
// target add the start over a copy of the frames queued beyond that point, and writes them
// again at their absolute index, so that the start is heard after the sink's own latency.
// The copy is kept as the frames are written (400 ms of them, more than the largest
// buffer), so nothing is allocated for it on the loop thread; the client library
// allocates for the timing question, as for every request.
//
// Each stream counts the server's underflows (dropouts heard on the sink) and after one
// asks for one step more buffer, at most once a second, up to 200 ms. A thread of the
// backend's own ("rondelia-report") says on standard error what the loop thread only
// counts: each raise, new dropouts at most once a second per output, and a refusal of
// real-time scheduling for the loop thread ("rondelia-pulse").

#include "backend.h"

#include <memory>

namespace rondelia::audio {

std::unique_ptr<Backend> makePulseBackend(); // [gui]

} // namespace rondelia::audio
