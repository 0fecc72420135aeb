#include "decoder_mpeg.h"

#include "decoder_mpeg_header.h"
#include "decoder_reading.h"

#include <mpg123.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace rondelia::audio {

namespace {

mpg123_ssize_t rangeRead(void* range, void* out, size_t count) {
    return mpg123_ssize_t(static_cast<FileRange*>(range)->read(out, count));
}

off_t rangeSeek(void* range, off_t offset, int whence) {
    return off_t(static_cast<FileRange*>(range)->seek(offset, whence));
}

constexpr long kSeekPrerollFrames = 32;

bool initLibrary() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = mpg123_init() == MPG123_OK; });
    return ok;
}

struct HandleDeleter {
    void operator()(mpg123_handle* handle) const {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// Float output at every rate, mono or stereo, until the stream's own format is known.
bool allowFloatOutput(mpg123_handle* handle) {
    if (mpg123_format_none(handle) != MPG123_OK) return false;
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    bool any = false;
    for (size_t i = 0; i < count; ++i)
        any |= mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) ==
               MPG123_OK;
    return any;
}

// Used by one thread at a time ([gui] to open, then [decoder]).
//
// The exact length comes from libmpg123's own scan, except in two kinds of damaged file,
// where it is counted by decoding:
// - An Xing/Info frame whose byte count does not match the stream (a cut file, or files
//   stitched together): mpg123_scan then gives the header's frame count, or drops gapless
//   trimming altogether, which would shift everything read after the scan.
// - A stream stitched from parts of different rates or channel counts. It comes out whole,
//   in the format of its first frame: libmpg123 converts the rest, but counts and seeks as
//   if every frame had the first frame's rate; a seek into the converted part decodes its
//   way there.
class MpegDecoder final : public ReadingDecoder {
public:
    MpegDecoder(std::unique_ptr<FileRange> range, Handle handle, int rate, int channels,
                const Content& content)
        : ReadingDecoder(*range, rate, channels, headerLength(handle.get(), content),
                         content.headerLengthTrusted),
          m_range(std::move(range)), m_handle(std::move(handle)),
          m_countByDecoding(content.mpegInfoFrame && !content.headerLengthTrusted),
          // An Xing/Info byte count that matches the stream exactly: one encoder's output,
          // in one format, with no need to walk its frames to find out.
          m_formatChanges(content.headerLengthTrusted ? 0 : -1) {
        mpg123_frameinfo2 info{};
        if (mpg123_info2(m_handle.get(), &info) == MPG123_OK) {
            m_streamRate = info.rate;
            m_streamMono = info.mode == MPG123_M_MONO;
        }
    }

    void scan() override {
        if (lengthIsExact()) return;
        if (m_countByDecoding || formatChanges()) {
            countByReading();
            return;
        }
        const std::int64_t resumeAt = position();
        if (mpg123_scan(m_handle.get()) != MPG123_OK) return;
        const off_t length = mpg123_length(m_handle.get());
        if (length < 0) return;
        setExactLength(length);
        // mpg123_scan goes back by itself; say exactly where, so position counting holds.
        seek(std::min(resumeAt, frames()));
    }

    bool seek(std::int64_t frame) override {
        if (!withinLength(frame)) return false;
        if (frame > 0 && formatChanges()) {
            // The converted part cannot be found by libmpg123's reckoning; and only a seek to
            // the start brings its converter back to the first part's state.
            const bool beforeChange = m_changeAt >= 0 && frame < m_changeAt;
            if (!seekInStream(0)) return false;
            if (beforeChange) return seekInStream(frame);
            skip(std::size_t(frame));
            return position() == frame;
        }
        return seekInStream(frame);
    }

private:
    static constexpr int kIdleCallsAllowed = 64;

    // What the headers say of the length: libmpg123 goes by the Xing/Info count even when it
    // cannot be right, so an untrusted one gives way to the sniffer's estimate.
    static std::int64_t headerLength(mpg123_handle* handle, const Content& content) {
        const off_t length = mpg123_length(handle);
        std::int64_t frames = length > 0 ? length : 0;
        if (!content.headerLengthTrusted && content.lengthEstimate >= 0)
            frames = content.lengthEstimate;
        return std::min<std::int64_t>(frames, content.lengthLimit);
    }

    std::size_t readFrames(float* out, std::size_t count) override {
        const std::size_t frameBytes = sizeof(float) * std::size_t(channels());
        auto* bytes = reinterpret_cast<unsigned char*>(out);
        std::size_t done = 0;
        const std::size_t wanted = count * frameBytes;
        // Bounded so that a stream that keeps yielding nothing cannot hold us here.
        for (int idle = 0; done < wanted && idle < kIdleCallsAllowed;) {
            size_t got = 0;
            const int result = mpg123_read(m_handle.get(), bytes + done, wanted - done, &got);
            done += got;
            idle = got > 0 ? 0 : idle + 1;
            if (result == MPG123_OK) continue;
            if (result == MPG123_NEW_FORMAT && outputFormatKept()) {
                noteFormatChange(position() + std::int64_t(done / frameBytes));
                continue;
            }
            // MPG123_DONE, an error, or a format we cannot give out: the end of the stream.
            break;
        }
        return done / frameBytes;
    }

    bool seekInStream(std::int64_t frame) {
        const off_t reached = mpg123_seek(m_handle.get(), off_t(frame), SEEK_SET);
        if (reached < 0) return false;
        if (frame == 0) m_range->file().clearFailure();
        standAt(reached, false);
        return reached == frame;
    }

    // The stream's next frames are in another format, which libmpg123 converts to ours.
    bool outputFormatKept() {
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        return mpg123_getformat(m_handle.get(), &rate, &channels, &encoding) == MPG123_OK &&
               rate == sampleRate() && channels == this->channels() &&
               encoding == MPG123_ENC_FLOAT_32;
    }

    void noteFormatChange(std::int64_t frame) {
        mpg123_frameinfo2 info{};
        if (mpg123_info2(m_handle.get(), &info) != MPG123_OK) return;
        const bool differs =
            info.rate != m_streamRate || (info.mode == MPG123_M_MONO) != m_streamMono;
        if (differs && (m_changeAt < 0 || frame < m_changeAt)) {
            m_changeAt = frame;
            m_formatChanges = 1;
        }
    }

    // Walks the frame headers once, when first asked.
    bool formatChanges() {
        if (m_formatChanges < 0)
            m_formatChanges =
                mpegFormatIsConstant(m_range->file(), m_range->begin(), m_range->end()) ? 0 : 1;
        return m_formatChanges == 1;
    }

    std::unique_ptr<FileRange> m_range; // libmpg123 reads through it; outlives m_handle
    Handle m_handle;
    long m_streamRate = 0;
    bool m_streamMono = false;
    bool m_countByDecoding;
    int m_formatChanges;          // -1 not known yet, 0 constant, 1 changes
    std::int64_t m_changeAt = -1; // first output frame in another stream format, when seen
};

} // namespace

std::unique_ptr<Decoder> openMpegDecoder(InputFile file, const Content& content) {
    if (!initLibrary()) return nullptr;
    auto range = std::make_unique<FileRange>(std::move(file), content.begin, content.end);
    Handle handle(mpg123_new(nullptr, nullptr));
    if (!handle) return nullptr;
    mpg123_handle* mh = handle.get();
    // ADD_FLAGS keeps the defaults; setting MPG123_FLAGS outright would drop gapless
    // trimming. Quiet: a library must never write to stderr.
    if (mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0) != MPG123_OK ||
        // Layer III frames borrow bits from up to 511 (MPEG-2: 255) bytes of earlier frames,
        // which at low bitrates spans a dozen frames and more; with libmpg123's default of 4
        // frames decoded ahead of a seek target, VBR files came out garbled after seeks.
        mpg123_param(mh, MPG123_PREFRAMES, kSeekPrerollFrames, 0) != MPG123_OK ||
        // Past damage of any size to the next frames: the default gives up after 1 kB and
        // ends the stream there.
        mpg123_param(mh, MPG123_RESYNC_LIMIT, -1, 0) != MPG123_OK || !allowFloatOutput(mh) ||
        mpg123_replace_reader_handle(mh, rangeRead, rangeSeek, nullptr) != MPG123_OK ||
        mpg123_open_handle(mh, range.get()) != MPG123_OK)
        return nullptr;

    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 ||
        channels < 1 || channels > 2 || encoding != MPG123_ENC_FLOAT_32)
        return nullptr;
    // From here on every frame comes out in this format, converted by libmpg123 when the
    // stream changes its rate or channels midway.
    mpg123_format_none(mh);
    if (mpg123_format(mh, rate, channels, MPG123_ENC_FLOAT_32) != MPG123_OK) return nullptr;

    return std::make_unique<MpegDecoder>(std::move(range), std::move(handle), int(rate), channels,
                                         content);
}

} // namespace rondelia::audio
