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
// server), with about 47 ms of buffer, of which the sink holds 1.5 ms. It is not moved
// when its sink goes away: it stops, its target gets no more calls, and destroying it is
// still safe.
//
// A start does not wait behind the buffer. Told that one is coming (startComing), the
// stream's refills leave it out; told that it was asked for (mixChanged, a write to an
// eventfd that the loop thread watches), the stream asks the server where the sink reads,
// has its target add the start over a copy of the frames queued beyond what the sink can
// have taken by the time the write reaches it, and writes them again at their absolute
// index, so that the start is heard when the sink takes its next block. The copy is kept as
// the frames are written (400 ms of them, more than the largest buffer), so nothing is
// allocated for it on the loop thread; the client library allocates for the timing
// question, as for every request.
//
// Each stream counts the server's underflows (dropouts heard on the sink) and after one
// asks for the next step of buffer (47, 60, 80, 120, 160, 200 ms), at most once a second;
// after `calmBeforeLowering` without an underflow it comes down a step again, and so on
// back to 47 ms, since every stop waits behind the buffer. A thread of the
// backend's own ("rondelia-report") says on standard error what the loop thread only
// counts: each step, new dropouts at most once a second per output, and a refusal of
// real-time scheduling for the loop thread ("rondelia-pulse").

#include "backend.h"

#include <chrono>
#include <memory>

namespace rondelia::audio {

// [gui] `calmBeforeLowering` is for tests that cannot wait that long.
std::unique_ptr<Backend>
makePulseBackend(std::chrono::milliseconds calmBeforeLowering = std::chrono::seconds(30));

} // namespace rondelia::audio
