#include "decoder_mpeg_header.h"

#include "decoder_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace rondelia::audio {

namespace {

constexpr int kBitrates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG-1 layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // MPEG-1 layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // MPEG-1 layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG-2 layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // MPEG-2 layers II, III
};

constexpr int kSampleRates[3][3] = {
    {44100, 48000, 32000}, // MPEG-1
    {22050, 24000, 16000}, // MPEG-2
    {11025, 12000, 8000},  // MPEG-2.5
};

// Which row of kBitrates a frame's bitrate index points into.
int bitrateTable(const MpegFrameHeader& h) {
    if (h.version == 10) return h.layer - 1;
    return h.layer == 1 ? 3 : 4;
}

// The size of a frame of `h`'s version, layer and rate at another bitrate and padding.
int frameBytes(const MpegFrameHeader& h, int bitrateKbps, int padding) {
    const int bitsPerSecond = bitrateKbps * 1000;
    // Layer I counts in slots of four bytes; a slot is the unit of padding.
    if (h.layer == 1) return (12 * bitsPerSecond / h.sampleRate + padding) * 4;
    return h.samplesPerFrame / 8 * bitsPerSecond / h.sampleRate + padding;
}

bool sameStream(const MpegFrameHeader& a, const MpegFrameHeader& b) {
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate &&
           a.channels == b.channels;
}

std::uint32_t bigEndian32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

// Whether the bytes at `at` are `text` (at most 16 characters).
bool bytesAre(const InputFile& file, std::int64_t at, const char* text) {
    const std::size_t length = std::strlen(text);
    unsigned char bytes[16];
    return length <= sizeof bytes && file.readAt(at, bytes, length) == length &&
           std::memcmp(bytes, text, length) == 0;
}

std::uint32_t littleEndian32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Frames chain from `offset`: each header valid, of the same kind as the first, and the
// next one exactly where the previous frame ends.
bool framesChain(const InputFile& file, std::int64_t offset, std::int64_t to,
                 const MpegFrameHeader& first) {
    constexpr int kFramesToCheck = 3;
    std::int64_t at = offset + first.frameBytes;
    for (int i = 1; i < kFramesToCheck; ++i) {
        if (at == to) return true; // a very short stream that ends right after its frames
        unsigned char bytes[4];
        if (at + 4 > to || file.readAt(at, bytes, 4) != 4) return false;
        MpegFrameHeader next;
        if (!parseMpegHeader(bytes, next) || !sameStream(first, next)) {
            // A tag at the end of a two-frame stream is still the end of the stream.
            return i >= 2 && std::memcmp(bytes, "TAG", 3) == 0;
        }
        at += next.frameBytes;
    }
    return true;
}

} // namespace

bool parseMpegHeader(const unsigned char* p, MpegFrameHeader& h) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int versionBits = (p[1] >> 3) & 3;
    const int layerBits = (p[1] >> 1) & 3;
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    const int padding = (p[2] >> 1) & 1;
    const int mode = p[3] >> 6;
    const int emphasis = p[3] & 3;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 ||
        rateIndex == 3 || emphasis == 2)
        return false;

    h.version = versionBits == 3 ? 10 : versionBits == 2 ? 20 : 25;
    h.layer = 4 - layerBits;
    h.bitrateKbps = kBitrates[bitrateTable(h)][bitrateIndex];
    h.sampleRate = kSampleRates[h.version == 10 ? 0 : h.version == 20 ? 1 : 2][rateIndex];
    h.channels = mode == 3 ? 1 : 2;
    h.crc = (p[1] & 1) == 0;
    h.samplesPerFrame = h.layer == 1 ? 384 : h.layer == 3 && h.version != 10 ? 576 : 1152;
    h.frameBytes = frameBytes(h, h.bitrateKbps, padding);
    return h.frameBytes > 4;
}

int smallestFrameBytes(const MpegFrameHeader& header) {
    return frameBytes(header, kBitrates[bitrateTable(header)][1], 0);
}

int largestFrameBytes(const MpegFrameHeader& header) {
    return frameBytes(header, kBitrates[bitrateTable(header)][14], 1);
}

std::int64_t findMpegStream(const InputFile& file, std::int64_t from, std::int64_t to,
                            std::int64_t searchBytes) {
    const std::int64_t last = std::min(to - 4, from + searchBytes);
    if (last < from) return -1;
    // One read for the whole search window; a window is small (tens of kilobytes).
    std::vector<unsigned char> window(std::size_t(last - from + 4));
    window.resize(file.readAt(from, window.data(), window.size()));
    for (std::size_t i = 0; i + 4 <= window.size(); ++i) {
        if (window[i] != 0xFF) continue;
        MpegFrameHeader header;
        if (!parseMpegHeader(&window[i], header)) continue;
        const std::int64_t offset = from + std::int64_t(i);
        if (offset + header.frameBytes > to) continue;
        if (framesChain(file, offset, to, header)) return offset;
    }
    return -1;
}

bool mpegFormatIsConstant(const InputFile& file, std::int64_t from, std::int64_t to) {
    // Headers are read from blocks, not one positioned read per frame.
    constexpr std::int64_t kBlockBytes = std::int64_t(256) * 1024;
    std::vector<unsigned char> block;
    std::int64_t blockAt = 0;
    auto headerAt = [&](std::int64_t at, unsigned char* out) {
        if (at < blockAt || at + 4 > blockAt + std::int64_t(block.size())) {
            blockAt = at;
            block.resize(std::size_t(std::min(kBlockBytes, to - at)));
            block.resize(file.readAt(at, block.data(), block.size()));
            if (block.size() < 4) return false;
        }
        std::memcpy(out, &block[std::size_t(at - blockAt)], 4);
        return true;
    };

    std::int64_t at = findMpegStream(file, from, to, kBlockBytes);
    if (at < 0) return true;
    MpegFrameHeader first;
    bool haveFirst = false;
    while (at + 4 <= to) {
        unsigned char bytes[4];
        MpegFrameHeader header;
        if (headerAt(at, bytes) && parseMpegHeader(bytes, header)) {
            if (!haveFirst) {
                first = header;
                haveFirst = true;
            } else if (header.sampleRate != first.sampleRate || header.channels != first.channels) {
                // A lone odd header inside junk is not a stream; chained frames are.
                if (findMpegStream(file, at, to, 0) == at) return false;
            }
            at += header.frameBytes;
            continue;
        }
        // Not a frame (a tag, junk): on to where frames chain again.
        at = findMpegStream(file, at + 1, to, kBlockBytes);
        if (at < 0) break;
    }
    return true;
}

std::int64_t id3v2TagBytes(const InputFile& file, std::int64_t offset) {
    unsigned char h[10];
    if (file.readAt(offset, h, 10) != 10 || std::memcmp(h, "ID3", 3) != 0) return 0;
    if (h[3] == 0xFF || h[4] == 0xFF || (h[6] | h[7] | h[8] | h[9]) & 0x80) return 0;
    const std::int64_t body = std::int64_t(h[6]) << 21 | std::int64_t(h[7]) << 14 |
                              std::int64_t(h[8]) << 7 | std::int64_t(h[9]);
    const bool footer = (h[5] & 0x10) != 0;
    return 10 + body + (footer ? 10 : 0);
}

namespace {

// An APE tag ending at `end`, found by its footer: the size field counts the items and the
// footer, and a header, when the flags say there is one, comes on top. 0 when none.
std::int64_t apeTagBytes(const InputFile& file, std::int64_t from, std::int64_t end) {
    constexpr std::int64_t kFooterBytes = 32;
    constexpr std::uint32_t kHasHeader = 1u << 31;
    constexpr std::uint32_t kIsHeader = 1u << 29;
    unsigned char footer[kFooterBytes];
    if (end - from < kFooterBytes ||
        file.readAt(end - kFooterBytes, footer, sizeof footer) != sizeof footer ||
        std::memcmp(footer, "APETAGEX", 8) != 0)
        return 0;
    const std::uint32_t flags = littleEndian32(footer + 20);
    if (flags & kIsHeader) return 0;
    const std::int64_t size = littleEndian32(footer + 12);
    const std::int64_t total = size + ((flags & kHasHeader) ? kFooterBytes : 0);
    if (size < kFooterBytes || total > end - from) return 0;
    if ((flags & kHasHeader) && !bytesAre(file, end - total, "APETAGEX")) return 0;
    return total;
}

// A Lyrics3 v2 tag ending at `end`: six decimal digits give the size from "LYRICSBEGIN" up
// to them. 0 when none.
std::int64_t lyrics3v2Bytes(const InputFile& file, std::int64_t from, std::int64_t end) {
    constexpr std::int64_t kTrailerBytes = 6 + 9; // the size, then "LYRICS200"
    unsigned char trailer[kTrailerBytes];
    if (end - from < kTrailerBytes ||
        file.readAt(end - kTrailerBytes, trailer, sizeof trailer) != sizeof trailer ||
        std::memcmp(trailer + 6, "LYRICS200", 9) != 0)
        return 0;
    std::int64_t size = 0;
    for (int i = 0; i < 6; ++i) {
        if (trailer[i] < '0' || trailer[i] > '9') return 0;
        size = size * 10 + (trailer[i] - '0');
    }
    const std::int64_t total = size + kTrailerBytes;
    if (size < 11 || total > end - from || !bytesAre(file, end - total, "LYRICSBEGIN")) return 0;
    return total;
}

// A Lyrics3 v1 tag ending at `end`: "LYRICSBEGIN", at most 5100 bytes of lyrics, then
// "LYRICSEND". Its start is found by searching, so the nearest "LYRICSBEGIN" is taken.
std::int64_t lyrics3v1Bytes(const InputFile& file, std::int64_t from, std::int64_t end) {
    constexpr std::int64_t kBegin = 11; // "LYRICSBEGIN"
    constexpr std::int64_t kEnd = 9;    // "LYRICSEND"
    constexpr std::int64_t kMostLyrics = 5100;
    if (end - from < kBegin + kEnd || !bytesAre(file, end - kEnd, "LYRICSEND")) return 0;
    const std::int64_t windowAt = std::max(from, end - kEnd - kMostLyrics - kBegin);
    std::vector<unsigned char> window(std::size_t(end - kEnd - windowAt));
    if (file.readAt(windowAt, window.data(), window.size()) != window.size()) return 0;
    for (std::size_t i = window.size() - std::size_t(kBegin) + 1; i-- > 0;)
        if (std::memcmp(&window[i], "LYRICSBEGIN", std::size_t(kBegin)) == 0)
            return end - (windowAt + std::int64_t(i));
    return 0;
}

} // namespace

std::int64_t trailingTagBytes(const InputFile& file, std::int64_t from, std::int64_t to) {
    constexpr std::int64_t kId3v1Bytes = 128;
    std::int64_t end = to;
    bool id3v1 = false;
    bool ape = false;
    bool lyrics = false;
    // Each kind at most once. An ID3v1 tag is last, APE and Lyrics3 tags come before it in
    // either order, and an APE tag is sometimes found after it. The APE footer is looked for
    // first: its items may hold "TAG" 128 bytes from the end, an ID3v1 tag never holds
    // "APETAGEX" 32 bytes from its end.
    for (bool found = true; found;) {
        found = false;
        std::int64_t tag = 0;
        if (!ape && (tag = apeTagBytes(file, from, end)) > 0) {
            ape = true;
        } else if (!id3v1 && end - from >= kId3v1Bytes &&
                   bytesAre(file, end - kId3v1Bytes, "TAG")) {
            id3v1 = true;
            tag = kId3v1Bytes;
        } else if (!lyrics && ((tag = lyrics3v2Bytes(file, from, end)) > 0 ||
                               (tag = lyrics3v1Bytes(file, from, end)) > 0)) {
            lyrics = true;
        }
        if (tag > 0) {
            end -= tag;
            found = true;
        }
    }
    return to - end;
}

XingInfo readXingInfo(const InputFile& file, std::int64_t offset) {
    XingInfo info;
    unsigned char frame[64];
    if (file.readAt(offset, frame, sizeof frame) != sizeof frame) return info;
    MpegFrameHeader h;
    if (!parseMpegHeader(frame, h) || h.layer != 3) return info;
    const int sideInfo = h.version == 10 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
    const int at = 4 + sideInfo + (h.crc ? 2 : 0);
    const unsigned char* tag = frame + at;
    if (std::memcmp(tag, "Xing", 4) != 0 && std::memcmp(tag, "Info", 4) != 0) return info;
    info.present = true;
    const std::uint32_t flags = bigEndian32(tag + 4);
    const unsigned char* field = tag + 8;
    if (flags & 1) {
        info.hasFrames = true;
        info.frames = bigEndian32(field);
        field += 4;
    }
    if (flags & 2) {
        info.hasBytes = true;
        info.bytes = bigEndian32(field);
    }
    return info;
}

} // namespace rondelia::audio
