#include "decoder_sndfile.h"

#include "decoder_reading.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace rondelia::audio {

namespace {

sf_count_t rangeLength(void* range) {
    return static_cast<FileRange*>(range)->size();
}

sf_count_t rangeSeek(sf_count_t offset, int whence, void* range) {
    return static_cast<FileRange*>(range)->seek(offset, whence);
}

sf_count_t rangeRead(void* out, sf_count_t count, void* range) {
    if (count <= 0) return 0;
    return sf_count_t(static_cast<FileRange*>(range)->read(out, std::size_t(count)));
}

sf_count_t rangeWrite(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t rangeTell(void* range) {
    return static_cast<FileRange*>(range)->tell();
}

SF_VIRTUAL_IO rangeIo{rangeLength, rangeSeek, rangeRead, rangeWrite, rangeTell};

// Used by one thread at a time ([gui] to open, then [decoder]).
class SndfileDecoder final : public ReadingDecoder {
public:
    SndfileDecoder(std::unique_ptr<FileRange> range, SNDFILE* sndfile, const SF_INFO& info,
                   std::int64_t frames, bool exact)
        : ReadingDecoder(*range, info.samplerate, info.channels, frames, exact),
          m_range(std::move(range)), m_sndfile(sndfile),
          m_seekByDecoding((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG),
          m_floatSamples((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT ||
                         (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE) {}

    ~SndfileDecoder() override { sf_close(m_sndfile); }

    void scan() override { countByReading(); }

    bool seek(std::int64_t frame) override {
        if (!withinLength(frame)) return false;
        if (m_seekByDecoding) {
            if (frame < position() && !rewind()) return false;
            skip(std::size_t(frame - position()));
            return position() == frame;
        }
        if (sf_seek(m_sndfile, frame, SEEK_SET) != frame) {
            // libsndfile refuses a seek to the very end of some files; reading there gives
            // nothing, which is what the end is.
            if (!(lengthIsExact() && frame == frames())) {
                sf_seek(m_sndfile, position(), SEEK_SET);
                return false;
            }
            standAt(frame, true);
            return true;
        }
        m_range->file().clearFailure();
        standAt(frame, false);
        return true;
    }

private:
    // Far above any sample a real file holds (24 dB over full scale), far below where
    // resampling and mixing many streams could overflow.
    static constexpr float kSampleLimit = 16.0f;

    std::size_t readFrames(float* out, std::size_t count) override {
        const sf_count_t got = sf_readf_float(m_sndfile, out, sf_count_t(count));
        const std::size_t frames = got > 0 ? std::size_t(got) : 0;
        if (m_floatSamples) tame(out, frames * std::size_t(channels()));
        return frames;
    }

    // A float file stores its samples as they are, and a damaged one may hold NaN,
    // infinities or absurd values: the sound server would turn them into a burst of noise
    // (and one NaN poisons the resampler's filter for good). Silence for NaN, the limit
    // for the rest.
    static void tame(float* samples, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const float sample = samples[i];
            if (sample >= -kSampleLimit && sample <= kSampleLimit) continue;
            samples[i] = std::isnan(sample) ? 0.0f : std::copysign(kSampleLimit, sample);
        }
    }

    bool rewind() {
        if (sf_seek(m_sndfile, 0, SEEK_SET) != 0) return false;
        m_range->file().clearFailure();
        standAt(0, false);
        return true;
    }

    std::unique_ptr<FileRange> m_range; // libsndfile reads through it
    SNDFILE* m_sndfile;
    // libsndfile 1.2's Vorbis seek lands off the asked frame (by up to a block, and far off
    // in the last pages), so an Ogg file is positioned by decoding: from where reading is
    // when the frame lies ahead, else from the start. Exact, and instant for the start;
    // a far seek in a long file costs a decode of everything before it.
    bool m_seekByDecoding;
    bool m_floatSamples; // stored as floats, unchecked
};

} // namespace

std::unique_ptr<Decoder> openSndfileDecoder(InputFile file, const Content& content) {
    auto range = std::make_unique<FileRange>(std::move(file), content.begin, content.end);
    if (content.dataSizeFieldAt >= 0)
        range->overlay32(content.dataSizeFieldAt - content.begin, content.dataSizePresent);
    SF_INFO info{};
    SNDFILE* sndfile = sf_open_virtual(&rangeIo, SFM_READ, &info, range.get());
    if (!sndfile) return nullptr;
    if (info.samplerate <= 0 || info.channels <= 0 || info.frames < 0) {
        sf_close(sndfile);
        return nullptr;
    }
    std::int64_t frames = info.frames;
    bool exact = content.headerLengthTrusted;
    if (frames == SF_COUNT_MAX || frames > content.lengthLimit) {
        // The last page could not be read (a cut Ogg file), or libsndfile believed a
        // position that a damaged page gives: an estimate until counted.
        exact = false;
        frames = std::max<std::int64_t>(0, content.lengthEstimate);
    }
    return std::make_unique<SndfileDecoder>(std::move(range), sndfile, info, frames, exact);
}

} // namespace rondelia::audio
