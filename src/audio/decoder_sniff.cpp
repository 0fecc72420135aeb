#include "decoder_sniff.h"

#include "decoder_file.h"
#include "decoder_mpeg_header.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace rondelia::audio {

namespace {

constexpr std::uint16_t kFormatMpeg = 0x50;
constexpr std::uint16_t kFormatMpegLayer3 = 0x55;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// How far into a file (after any ID3v2 tag) the first MPEG frame may be.
constexpr std::int64_t kMpegSearchBytes = std::int64_t(64) * 1024;

std::uint32_t littleEndian32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint16_t littleEndian16(const unsigned char* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}

// The stream's bytes at the bitrate of its first audio frame, the one after the Xing/Info
// frame `info`: what libmpg123 says of a stream without a frame count, to say instead of a
// count that cannot be right.
std::int64_t mpegLengthAtFirstBitrate(const InputFile& file, std::int64_t first, std::int64_t end,
                                      const MpegFrameHeader& info) {
    const std::int64_t audio = first + info.frameBytes;
    unsigned char bytes[4];
    MpegFrameHeader frame;
    if (file.readAt(audio, bytes, 4) != 4 || !parseMpegHeader(bytes, frame)) return 0;
    return std::max<std::int64_t>(0, end - audio) / frame.frameBytes * frame.samplesPerFrame;
}

// An MPEG stream in [from, to): begins at its first frame, which says whether the length
// can be taken from an Xing/Info frame count, and ends before the tags after it.
Content mpegContent(const InputFile& file, std::int64_t from, std::int64_t to) {
    Content content;
    // Taggers append their tags to a finished stream: the Xing byte count does not include
    // them, and libmpg123 would take frames held in a tag (a sample, a picture that happens
    // to look like frames) for audio.
    const std::int64_t end = to - trailingTagBytes(file, from, to);
    const std::int64_t first = findMpegStream(file, from, end, kMpegSearchBytes);
    unsigned char bytes[4];
    MpegFrameHeader header;
    if (first < 0 || file.readAt(first, bytes, 4) != 4 || !parseMpegHeader(bytes, header))
        return content;
    content.kind = ContentKind::Mpeg;
    content.begin = first;
    content.end = end;
    const std::int64_t streamBytes = end - first;
    // Every frame holds at least as many bytes as one at the lowest bitrate.
    content.lengthLimit =
        std::min(kMostFrames, streamBytes / smallestFrameBytes(header) * header.samplesPerFrame);
    const XingInfo xing = readXingInfo(file, first);
    if (xing.hasFrames) {
        content.mpegInfoFrame = true;
        // The byte count, when there is one, must be exactly the stream: fewer bytes are a
        // cut file, more are files stitched together, and in both the frame count is wrong.
        const bool bytesMatch = !xing.hasBytes || std::int64_t(xing.bytes) == streamBytes;
        // And the frames counted (the Xing/Info frame is not one of them) must fill the
        // stream, at some bitrates between the lowest and the highest, or the count is
        // damaged: too many frames to fit, or too few to fill it.
        const std::int64_t frames = xing.frames;
        const bool framesFit = frames * smallestFrameBytes(header) <= streamBytes &&
                               streamBytes <= (frames + 1) * largestFrameBytes(header);
        content.headerLengthTrusted = bytesMatch && framesFit;
        if (!framesFit) content.lengthEstimate = mpegLengthAtFirstBitrate(file, first, end, header);
    }
    return content;
}

Content riffContent(const InputFile& file) {
    Content content;
    std::uint16_t formatTag = 0;
    bool haveFormat = false;
    std::int64_t dataBegin = -1;
    std::uint32_t dataDeclared = 0;
    std::int64_t dataSizeField = -1;

    std::int64_t at = 12;
    while (at + 8 <= file.size()) {
        unsigned char chunk[8];
        if (file.readAt(at, chunk, 8) != 8) break;
        const std::uint32_t size = littleEndian32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[40] = {};
            file.readAt(at + 8, fmt, std::min<std::size_t>(size, sizeof fmt));
            formatTag = littleEndian16(fmt);
            // WAVE_FORMAT_EXTENSIBLE: the real tag opens the sub-format GUID.
            if (formatTag == kFormatExtensible && size >= 40) formatTag = littleEndian16(fmt + 24);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            dataBegin = at + 8;
            dataDeclared = size;
            dataSizeField = at + 4;
        }
        if (haveFormat && dataBegin >= 0) break;
        at += 8 + std::int64_t(size) + (size & 1);
    }
    if (!haveFormat || dataBegin < 0) return content;

    const std::int64_t present = file.size() - dataBegin;
    // 0 and 0xFFFFFFFF are what recorders leave while still writing the file.
    const bool sizeKnown = dataDeclared != 0 && dataDeclared != 0xFFFFFFFFu;
    const bool sizeFits = sizeKnown && std::int64_t(dataDeclared) <= present;
    if (formatTag == kFormatMpeg || formatTag == kFormatMpegLayer3) {
        const std::int64_t end = dataBegin + (sizeFits ? std::int64_t(dataDeclared) : present);
        return mpegContent(file, dataBegin, end);
    }
    content.kind = ContentKind::Sndfile;
    content.begin = 0;
    content.end = file.size();
    content.headerLengthTrusted = sizeFits;
    if (!sizeFits && present < 0xFFFFFFFFll) {
        // libsndfile would read no data at all behind a size of 0.
        content.dataSizeFieldAt = dataSizeField;
        content.dataSizePresent = std::uint32_t(present);
    }
    return content;
}

// A Vorbis packet decodes to at most 4096 frames (a quarter of each of two 8192-frame
// blocks, the largest the format allows), and every packet costs at least one byte: its
// lacing value in the page header, even a packet of pure silence. So a stream holds at most
// 4096 frames for each of its bytes. Real files are far below it (digital silence from
// libvorbis at its lowest quality measured 34 frames a byte), and nothing legitimate above.
constexpr std::int64_t kMostVorbisFramesPerByte = 4096;

// The Ogg page checksum: CRC-32 with the polynomial 0x04C11DB7, not reflected, over the page
// with its checksum field taken as zero.
std::uint32_t oggChecksum(const unsigned char* page, std::size_t length) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            entries[i] = r;
        }
        return entries;
    }();
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char byte = i >= 22 && i < 26 ? 0 : page[i];
        crc = (crc << 8) ^ table[(crc >> 24) ^ byte];
    }
    return crc;
}

struct OggPage {
    std::size_t at = 0;
    std::uint32_t serial = 0;
    // Where the last packet that ends on the page ends, in frames; -1 when none ends there.
    std::int64_t granule = -1;
    int packetsEnding = 0;
};

// The page at `at` in `bytes`, when a whole one is there and its checksum holds (libogg
// drops a page whose checksum fails, and so must whatever is read from it).
std::optional<OggPage> oggPageAt(const std::vector<unsigned char>& bytes, std::size_t at) {
    const unsigned char* page = bytes.data() + at;
    if (at + 27 > bytes.size() || std::memcmp(page, "OggS", 4) != 0 || page[4] != 0)
        return std::nullopt;
    const std::size_t segments = page[26];
    if (at + 27 + segments > bytes.size()) return std::nullopt;
    std::size_t length = 27 + segments;
    OggPage result;
    result.at = at;
    for (std::size_t s = 0; s < segments; ++s) {
        length += page[27 + s];
        if (page[27 + s] < 255) ++result.packetsEnding;
    }
    if (at + length > bytes.size()) return std::nullopt; // the page that was cut off
    if (oggChecksum(page, length) != littleEndian32(page + 22)) return std::nullopt;
    std::uint64_t granule = 0;
    for (int b = 7; b >= 0; --b) granule = granule << 8 | page[6 + b];
    // All ones (-1) says no packet ends on the page; other negative values are damage.
    if (granule < (std::uint64_t(1) << 63)) result.granule = std::int64_t(granule);
    result.serial = littleEndian32(page + 14);
    return result;
}

// The last page with a position among `bytes` before `before`, of stream `serial` (any
// stream when -1).
std::optional<OggPage> lastOggPage(const std::vector<unsigned char>& bytes, std::size_t before,
                                   std::int64_t serial = -1) {
    for (std::size_t i = std::min(before, bytes.size()); i-- > 0;) {
        if (bytes[i] != 'O') continue;
        const auto page = oggPageAt(bytes, i);
        if (page && page->granule >= 0 && (serial < 0 || page->serial == serial)) return page;
    }
    return std::nullopt;
}

std::vector<unsigned char> readBytes(const InputFile& file, std::int64_t from, std::int64_t count) {
    std::vector<unsigned char> bytes(std::size_t(std::max<std::int64_t>(0, count)));
    bytes.resize(file.readAt(from, bytes.data(), bytes.size()));
    return bytes;
}

// libsndfile takes an Ogg file's length from its last page: the position of its last
// frame (less where the stream starts, which is 0 but in a recording of a running stream).
// A damaged page can say anything, so that position is believed only when the page before
// it and the file's size agree with it. A recording that starts far from 0 may fail that
// and have its length counted.
Content oggContent(const InputFile& file) {
    Content content;
    content.kind = ContentKind::Sndfile;
    content.begin = 0;
    content.end = file.size();
    std::int64_t limit = file.size() > kMostFrames / kMostVorbisFramesPerByte
                             ? kMostFrames
                             : file.size() * kMostVorbisFramesPerByte;

    // A page is at most 65307 bytes long, so a whole one is found within these.
    constexpr std::int64_t kEndBytes = std::int64_t(64) * 1024;
    const std::int64_t tailAt = std::max<std::int64_t>(0, file.size() - kEndBytes);
    const std::vector<unsigned char> tail = readBytes(file, tailAt, file.size() - tailAt);
    const auto last = lastOggPage(tail, tail.size());
    if (!last) {
        content.lengthLimit = limit;
        return content; // whatever libsndfile finds is not believed before it is counted
    }

    // The last page's position is the previous page's plus what the packets ending on the
    // last page can decode to, at most.
    std::int64_t previous = -1;
    if (const auto before = lastOggPage(tail, last->at, last->serial)) {
        previous = before->granule;
        if (previous <= limit)
            limit = std::min(limit, previous + std::int64_t(last->packetsEnding) *
                                                   kMostVorbisFramesPerByte);
    }
    content.lengthLimit = limit;
    content.headerLengthTrusted = last->granule <= limit && last->granule >= previous;
    if (content.headerLengthTrusted)
        content.lengthEstimate = last->granule;
    else if (previous <= limit)
        content.lengthEstimate = previous;
    return content;
}

} // namespace

Content sniffContent(const InputFile& file) {
    unsigned char head[12] = {};
    const std::size_t got = file.readAt(0, head, sizeof head);
    if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0)
        return riffContent(file);
    if (got >= 4 && std::memcmp(head, "OggS", 4) == 0) return oggContent(file);

    // Raw MPEG audio, maybe after one or more ID3v2 tags.
    std::int64_t from = 0;
    for (int tags = 0; tags < 4; ++tags) {
        const std::int64_t tag = id3v2TagBytes(file, from);
        if (tag == 0) break;
        from += tag;
    }
    if (from >= file.size()) return {};
    return mpegContent(file, from, file.size());
}

} // namespace rondelia::audio
