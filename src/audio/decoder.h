#pragma once
// Reading audio files into float frames at the file's own rate and channel count.

#include "result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace rondelia::audio {

// Used by one thread at a time: the GUI thread that opens it (and decodes the head), then
// whichever decoder worker holds its stream's claim; a length count opens a decoder of its
// own.
class Decoder {
public:
    virtual ~Decoder() = default;

    virtual int sampleRate() const = 0;
    virtual int channels() const = 0;

    // Frames in the file. Exact when lengthIsExact(); otherwise an estimate (an MPEG file
    // without a frame-count header before scan() has run).
    virtual std::int64_t frames() const = 0;
    virtual bool lengthIsExact() const = 0;

    // Makes frames() exact by reading through the file, then goes back to where reading
    // was. Slow on long files: call it from the decoder thread, never the GUI thread.
    virtual void scan() = 0;

    // Reads up to `count` interleaved frames into `out` (count * channels() floats).
    // Returns the frames read; fewer than asked means the end of the file (or of what
    // could be decoded from a damaged one).
    virtual std::size_t read(float* out, std::size_t count) = 0;

    // Positions reading at `frame` (0 = the start). Returns false when that is impossible.
    virtual bool seek(std::int64_t frame) = 0;
};

// Opens `path` with the reader that fits its content (the name is not looked at):
// WAV (PCM, float, and MPEG audio inside a RIFF WAVE file) and OGG Vorbis, and raw
// MPEG audio layers I to III (MP2, MP3, with or without ID3 tags). Fails with ErrorFileOpen
// when the file cannot be opened, ErrorFormat when it holds nothing playable.
Result<std::unique_ptr<Decoder>> openDecoder(const std::string& path);

} // namespace rondelia::audio
