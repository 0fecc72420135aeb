#pragma once
// Recognising an audio file by its content (its name is never looked at), and what its
// headers say before any decoding library is involved.

#include <cstdint>

namespace rondelia::audio {

class InputFile;

enum class ContentKind {
    Unknown,
    Sndfile, // RIFF WAVE with PCM, float or another libsndfile coding; Ogg
    Mpeg,    // raw MPEG audio, or the data chunk of an MPEG WAV file
};

// No length above this is believed, whatever a damaged file claims: a length in frames
// times any rate the library runs at (384 kHz at most) must still fit in 64 bits.
inline constexpr std::int64_t kMostFrames = INT64_MAX / 384000;

struct Content {
    ContentKind kind = ContentKind::Unknown;
    // The bytes the decoding library is given: the whole file, or the MPEG stream alone
    // (without the tags around it).
    std::int64_t begin = 0;
    std::int64_t end = 0;
    // The header's length can be believed: a WAV data chunk whose size matches the bytes
    // present, an MPEG stream whose Xing/Info header counts frames that are all there and
    // fill its bytes, an Ogg stream whose last page's position its bytes can hold.
    bool headerLengthTrusted = false;
    // MPEG: the first frame is an Xing/Info frame with a frame count (trusted or not).
    bool mpegInfoFrame = false;
    // A WAV data chunk whose size field is 0 (a recorder that never finished the file) or
    // larger than the file: where that field is, and the size of the data really present,
    // which the reader is shown instead.
    std::int64_t dataSizeFieldAt = -1;
    std::uint32_t dataSizePresent = 0;
    // The most frames the bytes present can hold. A length above it comes from a damaged
    // header and is not even an estimate.
    std::int64_t lengthLimit = kMostFrames;
    // The length to go by when the decoding library has none or cannot be right: Ogg: up to
    // the last page whose position can be believed, when libsndfile finds no length or one
    // above the limit; MPEG: the stream's bytes at the bitrate of its first audio frame,
    // when the Xing/Info count does not fit the stream. -1 when there is none.
    std::int64_t lengthEstimate = -1;
};

Content sniffContent(const InputFile& file);

} // namespace rondelia::audio
