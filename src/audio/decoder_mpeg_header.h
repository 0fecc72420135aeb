#pragma once
// MPEG audio frame headers, as far as recognising a stream needs them: where frames sit,
// and whether the first frame is an Xing/Info header that counts the frames.

#include <cstdint>

namespace rondelia::audio {

class InputFile;

struct MpegFrameHeader {
    int version = 0; // 10 = MPEG-1, 20 = MPEG-2, 25 = MPEG-2.5
    int layer = 0;   // 1 to 3
    int bitrateKbps = 0;
    int sampleRate = 0;
    int channels = 0;
    int frameBytes = 0;
    int samplesPerFrame = 0;
    bool crc = false;
};

// Parses the four header bytes at `p`. Free-format and reserved values are refused.
bool parseMpegHeader(const unsigned char* p, MpegFrameHeader& header);

// The sizes a frame of this version, layer and sample rate can have: at the lowest bitrate
// without padding, and at the highest with it.
int smallestFrameBytes(const MpegFrameHeader& header);
int largestFrameBytes(const MpegFrameHeader& header);

// Where an MPEG audio stream starts in [from, to): the first offset, within `searchBytes`
// of `from`, where frame headers of one kind chain one after the other (three of them, or
// fewer when the range ends right after them). -1 when there is none, so that bytes that
// merely contain a frame sync are not taken for audio.
std::int64_t findMpegStream(const InputFile& file, std::int64_t from, std::int64_t to,
                            std::int64_t searchBytes);

// Whether every frame in [from, to) has the sample rate and channel count of the first
// one: false for streams stitched together from different sources. Walks the frame
// headers, past anything between frames that is not a frame.
bool mpegFormatIsConstant(const InputFile& file, std::int64_t from, std::int64_t to);

// The size of the ID3v2 tag at `offset` (header, body and footer), or 0 when there is none.
std::int64_t id3v2TagBytes(const InputFile& file, std::int64_t offset);

// The size of the tags that taggers append after an MPEG stream ending at `to`: ID3v1,
// APEv2 (or v1), Lyrics3 v1 and v2, in any of the orders they are found in. None of them
// reaches below `from`; bytes that only look like a tag are not taken for one. 0 when none.
std::int64_t trailingTagBytes(const InputFile& file, std::int64_t from, std::int64_t to);

// What the Xing/Info header of the layer III frame at `offset` says, if there is one.
struct XingInfo {
    bool present = false;
    bool hasFrames = false;
    bool hasBytes = false;
    std::uint32_t frames = 0;
    std::uint32_t bytes = 0;
};
XingInfo readXingInfo(const InputFile& file, std::int64_t offset);

} // namespace rondelia::audio
