#pragma once
// Turns a decoder's frames (any rate, any channel count) into stereo frames at the
// device's rate: mono goes to both sides, more channels are mixed down to two, and
// libsoxr converts the rate when the file's differs from the device's.

#include "decoder.h"
#include "result.h"

#include <cstdint>
#include <memory>
#include <vector>

struct soxr;

namespace rondelia::audio {

// Used by one thread at a time: the thread that made it, then whichever decoder worker holds
// its stream.
class Converter {
public:
    // Fails (ErrorFormat) when the resampler cannot be made for these rates.
    static Result<std::unique_ptr<Converter>> create(Decoder& decoder, int deviceRate);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Writes up to `count` stereo frames into `out`; fewer means the end of the file
    // (everything the resampler held back included).
    std::size_t produce(float* out, std::size_t count);

    // Back to the first frame of the file, as if just made. False when the decoder cannot
    // go there: reading then goes on from wherever it was, which is not the start.
    bool rewind();
    // Moves on `frames` output frames, as produce() would, without keeping them. Returns
    // the frames moved over: fewer at the end of the file.
    std::int64_t skip(std::int64_t frames);
    // Where the file's frame `sourceFrame` falls at the device rate, rounded; never
    // overflows (a damaged header can state any length).
    std::int64_t toDeviceFrames(std::int64_t sourceFrame) const;

    std::int64_t sourceFramesRead() const { return m_sourceRead; }
    bool sourceEnded() const { return m_sourceEnded; }
    bool resamples() const { return m_soxr != nullptr; }

private:
    Converter(Decoder& decoder, int deviceRate);
    void refill();

    Decoder& m_decoder;
    int m_sourceRate;
    int m_deviceRate;
    int m_sourceChannels;
    soxr* m_soxr = nullptr;
    std::vector<float> m_decoded;   // one chunk at the file's channel count (not for stereo)
    std::vector<float> m_stereo;    // the same chunk mixed to stereo
    std::vector<float> m_resampled; // the resampler's output, before it is copied out
    std::size_t m_stereoPos = 0;
    std::size_t m_stereoCount = 0;
    std::int64_t m_sourceRead = 0;
    bool m_sourceEnded = false;
    bool m_flushed = false;
};

} // namespace rondelia::audio
