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

bool sameStream(const MpegFrameHeader& a, const MpegFrameHeader& b) {
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate &&
           a.channels == b.channels;
}

std::uint32_t bigEndian32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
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
    const bool mpeg1 = h.version == 10;
    const int table = mpeg1 ? h.layer - 1 : (h.layer == 1 ? 3 : 4);
    h.bitrateKbps = kBitrates[table][bitrateIndex];
    h.sampleRate = kSampleRates[mpeg1 ? 0 : h.version == 20 ? 1 : 2][rateIndex];
    h.channels = mode == 3 ? 1 : 2;
    h.crc = (p[1] & 1) == 0;
    const int bitsPerSecond = h.bitrateKbps * 1000;
    switch (h.layer) {
    case 1:
        h.samplesPerFrame = 384;
        h.frameBytes = (12 * bitsPerSecond / h.sampleRate + padding) * 4;
        break;
    case 2:
        h.samplesPerFrame = 1152;
        h.frameBytes = 144 * bitsPerSecond / h.sampleRate + padding;
        break;
    default:
        h.samplesPerFrame = mpeg1 ? 1152 : 576;
        h.frameBytes = (mpeg1 ? 144 : 72) * bitsPerSecond / h.sampleRate + padding;
        break;
    }
    return h.frameBytes > 4;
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
