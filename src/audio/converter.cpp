#include "converter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace rondelia::audio {

namespace {
// Small chunks: libsoxr's buffers grow with the input handed to it at once (about 290 KiB
// at 4096 frames, 220 KiB at 1024), for every stream that exists.
constexpr std::size_t kChunkFrames = 1024;
constexpr std::size_t kSlackFrames = 16;
} // namespace

Converter::Converter(Decoder& decoder, int deviceRate)
    : m_decoder(decoder), m_sourceRate(decoder.sampleRate()), m_deviceRate(deviceRate),
      m_sourceChannels(std::max(1, decoder.channels())) {
    // Stereo is decoded straight into m_stereo.
    if (m_sourceChannels != 2) m_decoded.resize(kChunkFrames * std::size_t(m_sourceChannels));
    m_stereo.resize(kChunkFrames * 2);
}

Result<std::unique_ptr<Converter>> Converter::create(Decoder& decoder, int deviceRate) {
    if (decoder.sampleRate() <= 0 || deviceRate <= 0) return ErrorFormat;
    std::unique_ptr<Converter> converter(new Converter(decoder, deviceRate));
    if (converter->m_sourceRate != converter->m_deviceRate) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        // One thread: the decoder workers already spread the streams over the cores.
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        converter->m_soxr = soxr_create(converter->m_sourceRate, converter->m_deviceRate, 2, &error,
                                        &io, &quality, &runtime);
        if (error || !converter->m_soxr) return ErrorFormat;
        converter->m_resampled.resize((kChunkFrames + kSlackFrames) * 2);
    }
    return converter;
}

Converter::~Converter() {
    if (m_soxr) soxr_delete(m_soxr);
}

std::int64_t Converter::toDeviceFrames(std::int64_t sourceFrame) const {
    if (m_sourceRate == m_deviceRate || sourceFrame <= 0)
        return std::max<std::int64_t>(0, sourceFrame);
    const __int128 scaled =
        (__int128(sourceFrame) * m_deviceRate + m_sourceRate / 2) / m_sourceRate;
    return scaled > std::numeric_limits<std::int64_t>::max()
               ? std::numeric_limits<std::int64_t>::max()
               : std::int64_t(scaled);
}

void Converter::refill() {
    const int channels = m_sourceChannels;
    float* out = m_stereo.data();
    const std::size_t got = m_decoder.read(channels == 2 ? out : m_decoded.data(), kChunkFrames);
    m_sourceRead += std::int64_t(got);
    if (got < kChunkFrames) m_sourceEnded = true; // a short read is the end of the file
    const float* in = m_decoded.data();
    if (channels == 1) {
        for (std::size_t i = 0; i < got; ++i) out[2 * i] = out[2 * i + 1] = in[i];
    } else if (channels == 2) {
        // Already in place.
    } else {
        // The front pair as it is, every further channel to both sides at -3 dB, scaled so
        // that channels at full scale cannot clip.
        const float side = 0.70710678f;
        const float scale = 1.0f / (1.0f + side * float(channels - 2));
        for (std::size_t i = 0; i < got; ++i) {
            const float* frame = in + i * std::size_t(channels);
            float rest = 0.0f;
            for (int c = 2; c < channels; ++c) rest += frame[c];
            out[2 * i] = (frame[0] + side * rest) * scale;
            out[2 * i + 1] = (frame[1] + side * rest) * scale;
        }
    }
    m_stereoPos = 0;
    m_stereoCount = got;
}

std::size_t Converter::produce(float* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        if (m_stereoPos == m_stereoCount && !m_sourceEnded) refill();
        const std::size_t pending = m_stereoCount - m_stereoPos;
        if (!m_soxr) {
            if (pending == 0) break;
            const std::size_t take = std::min(pending, count - done);
            std::copy_n(m_stereo.data() + m_stereoPos * 2, take * 2, out + done * 2);
            m_stereoPos += take;
            done += take;
            continue;
        }
        // libsoxr reads a frame past the end of the output it is given (seen with valgrind
        // on a buffer filled to its last frame): it writes into a buffer of ours with room to
        // spare, and the frames are copied out.
        const std::size_t room = std::min(count - done, kChunkFrames);
        std::size_t used = 0;
        std::size_t made = 0;
        if (pending > 0) {
            soxr_process(m_soxr, m_stereo.data() + m_stereoPos * 2, pending, &used,
                         m_resampled.data(), room, &made);
            m_stereoPos += used;
        } else if (!m_flushed) {
            // No more input: let the resampler give out what its filter still holds.
            soxr_process(m_soxr, nullptr, 0, nullptr, m_resampled.data(), room, &made);
            if (made == 0) m_flushed = true;
        } else {
            break;
        }
        std::copy_n(m_resampled.data(), made * 2, out + done * 2);
        done += made;
    }
    return done;
}

bool Converter::rewind() {
    if (!m_decoder.seek(0)) return false;
    // After a flush the resampler must be cleared before it is fed again.
    if (m_soxr) soxr_clear(m_soxr);
    m_stereoPos = m_stereoCount = 0;
    m_sourceRead = 0;
    m_sourceEnded = false;
    m_flushed = false;
    return true;
}

std::int64_t Converter::skip(std::int64_t frames) {
    if (!m_soxr) {
        // Without a resampler, output frames are file frames: seek straight there.
        const std::int64_t target =
            m_sourceRead - std::int64_t(m_stereoCount - m_stereoPos) + frames;
        if (m_decoder.seek(target)) {
            m_stereoPos = m_stereoCount = 0;
            m_sourceRead = target;
            m_sourceEnded = false;
            return frames;
        }
    }
    float scratch[512 * 2];
    std::int64_t done = 0;
    while (done < frames) {
        const std::size_t want = std::size_t(std::min<std::int64_t>(frames - done, 512));
        const std::size_t got = produce(scratch, want);
        done += std::int64_t(got);
        if (got < want) break;
    }
    return done;
}

} // namespace rondelia::audio
