/*
 * Forwards each test and benchmark hook to the engine singleton, so the hooks act on the same
 * engine, devices and handles as the BASS_* calls.
 */
#include "engine_hooks.h"

#include "engine.h"

namespace rondelia::audio {

void useBackend(std::shared_ptr<Backend> backend) {
    Engine::instance().useBackend(std::move(backend));
}

void setLibraryVersion(std::uint32_t version) {
    Engine::instance().setVersion(version);
}

void waitForDecoder() {
    Engine::instance().waitForDecoder();
}

void waitForHeads() {
    Engine::instance().waitForHeads();
}

void useDecoderOpener(DecoderOpener opener) {
    Engine::instance().useDecoderOpener(std::move(opener));
}

std::uint64_t streamDryCount(HSTREAM handle) {
    // An unknown handle sets the engine's error to ErrorHandle as a side effect, and the hook
    // gives 0.
    const Stream* stream = Engine::instance().stream(handle);
    return stream ? stream->dryCount() : 0;
}

std::uint64_t outputRewrites(DWORD device) {
    return Engine::instance().outputRewrites(device);
}

std::size_t decoderWorkerCount() {
    return Engine::instance().decoderWorkers();
}

} // namespace rondelia::audio
