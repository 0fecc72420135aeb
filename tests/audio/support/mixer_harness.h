#pragma once
// Drives the library through a virtual device: initialise it, create streams, pull the
// mix as the sound server would, with the decoder thread caught up before every pull so
// that results do not depend on timing.

#include "bass.h"
#include "virtual_backend.h"

#include <memory>
#include <string>
#include <vector>

namespace rondelia::testing {

class MixerHarness {
public:
    explicit MixerHarness(std::vector<audio::VirtualDevice> devices = {{"Card"}}, int rate = 48000)
        : m_backend(std::make_shared<audio::VirtualBackend>(std::move(devices))) {
        audio::useBackend(m_backend);
        for (DWORD d = 1; BASS_GetDeviceDescription(d); ++d)
            BASS_Init(int(d), DWORD(rate), 0, nullptr, nullptr);
        BASS_SetDevice(1);
    }
    ~MixerHarness() {
        audio::useBackend(
            std::make_shared<audio::VirtualBackend>(std::vector<audio::VirtualDevice>{}));
    }
    MixerHarness(const MixerHarness&) = delete;
    MixerHarness& operator=(const MixerHarness&) = delete;

    audio::VirtualBackend& backend() { return *m_backend; }

    HSTREAM create(const std::string& path, DWORD flags = 0, DWORD device = 1) {
        BASS_SetDevice(device);
        return BASS_StreamCreateFile(false, path.c_str(), 0, 0, flags);
    }

    // `frames` frames of device `device`, interleaved at its channel count, mixed in
    // buffers of `buffer` frames.
    std::vector<float> pull(std::size_t frames, int device = 1, std::size_t buffer = 1024) {
        const std::size_t channels = std::size_t(m_backend->channels(device));
        std::vector<float> out(frames * channels);
        for (std::size_t done = 0; done < frames; done += buffer) {
            audio::waitForDecoder();
            const std::size_t count = std::min(buffer, frames - done);
            m_backend->pullInto(device, out.data() + done * channels, count);
        }
        return out;
    }

    // One channel of an interleaved buffer.
    static std::vector<float> channel(const std::vector<float>& mix, int channels, int index) {
        std::vector<float> out(mix.size() / std::size_t(channels));
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = mix[i * std::size_t(channels) + std::size_t(index)];
        return out;
    }

private:
    std::shared_ptr<audio::VirtualBackend> m_backend;
};

} // namespace rondelia::testing
