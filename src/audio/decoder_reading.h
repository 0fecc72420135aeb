#pragma once
// What the file readers share: where reading stands, the length (an estimate until it is
// exact), and the rule that the end of reading is the length, unless the file refused a
// read: a disk or a network share that fails ends this read, not the file.

#include "decoder.h"
#include "decoder_file.h"

#include <cstdint>
#include <vector>

namespace rondelia::audio {

// Used by one thread at a time, as every decoder.
class ReadingDecoder : public Decoder {
public:
    int sampleRate() const final { return m_rate; }
    int channels() const final { return m_channels; }
    std::int64_t frames() const final { return m_frames; }
    bool lengthIsExact() const final { return m_exact; }
    std::size_t read(float* out, std::size_t count) final;

protected:
    ReadingDecoder(const FileRange& range, int rate, int channels, std::int64_t frames, bool exact);

    // Reads up to `count` frames from the decoding library; fewer at the end of what it
    // can decode, or when the file refused a read.
    virtual std::size_t readFrames(float* out, std::size_t count) = 0;

    // Reads and drops up to `count` frames; returns how many there were.
    std::size_t skip(std::size_t count);
    // Makes the length exact by reading the whole file from its start, then goes back to
    // where reading was. A count that a read error broke off leaves the length an estimate.
    void countByReading();
    // Where the decoding library now stands (after a seek of its own).
    void standAt(std::int64_t frame, bool atEnd);
    void setExactLength(std::int64_t frames);
    // A seek to `frame` can be asked of the file at all.
    bool withinLength(std::int64_t frame) const {
        return frame >= 0 && (!m_exact || frame <= m_frames);
    }

    std::int64_t position() const { return m_position; }

private:
    static constexpr std::size_t kScratchFrames = 8192;

    const FileRange& m_range;
    int m_rate;
    int m_channels;
    std::int64_t m_frames;
    bool m_exact;
    std::int64_t m_position = 0;
    bool m_atEnd = false;
    std::vector<float> m_scratch;
};

} // namespace rondelia::audio
