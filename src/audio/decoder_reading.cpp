#include "decoder_reading.h"

#include <algorithm>

namespace rondelia::audio {

ReadingDecoder::ReadingDecoder(const FileRange& range, int rate, int channels, std::int64_t frames,
                               bool exact)
    : m_range(range), m_rate(rate), m_channels(channels),
      m_frames(std::max<std::int64_t>(0, frames)), m_exact(exact) {}

std::size_t ReadingDecoder::read(float* out, std::size_t count) {
    if (count == 0 || m_atEnd) return 0;
    const std::size_t got = readFrames(out, count);
    m_position += std::int64_t(got);
    if (got < count) {
        m_atEnd = true;
        // A short read is the end: of the file, or of what a damaged file holds; but not
        // when the file refused a read, which says nothing of where the sound ends.
        if (!m_range.readFailed() && (!m_exact || m_position != m_frames)) {
            m_frames = m_position;
            m_exact = true;
        }
    }
    return got;
}

std::size_t ReadingDecoder::skip(std::size_t count) {
    m_scratch.resize(kScratchFrames * std::size_t(m_channels));
    std::size_t done = 0;
    while (done < count) {
        const std::size_t want = std::min(kScratchFrames, count - done);
        const std::size_t got = read(m_scratch.data(), want);
        done += got;
        if (got < want) break;
    }
    return done;
}

void ReadingDecoder::countByReading() {
    if (m_exact) return;
    const std::int64_t resumeAt = m_position;
    if (!seek(0)) return;
    while (skip(kScratchFrames) == kScratchFrames) {
    }
    // The short read at the end has made the length exact, unless a read failed.
    seek(std::min(resumeAt, m_frames));
}

void ReadingDecoder::standAt(std::int64_t frame, bool atEnd) {
    m_position = frame;
    m_atEnd = atEnd;
}

void ReadingDecoder::setExactLength(std::int64_t frames) {
    m_frames = frames;
    m_exact = true;
}

} // namespace rondelia::audio
