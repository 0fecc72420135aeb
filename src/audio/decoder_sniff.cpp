#include "decoder_sniff.h"

#include "decoder_file.h"
#include "decoder_mpeg_header.h"

#include <algorithm>
#include <cstring>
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

// An MPEG stream in [from, to): begins at its first frame, which says whether the length
// can be taken from an Xing/Info frame count.
Content mpegContent(const InputFile& file, std::int64_t from, std::int64_t to) {
    Content content;
    const std::int64_t first = findMpegStream(file, from, to, kMpegSearchBytes);
    if (first < 0) return content;
    content.kind = ContentKind::Mpeg;
    content.begin = first;
    content.end = to;
    const XingInfo xing = readXingInfo(file, first);
    if (xing.hasFrames) {
        content.mpegInfoFrame = true;
        // The byte count, when there is one, must be exactly the stream: fewer bytes are a
        // cut file, more are files stitched together, and in both the frame count is wrong.
        std::int64_t available = to - first;
        unsigned char tag[3];
        if (available > 128 && file.readAt(to - 128, tag, 3) == 3 &&
            std::memcmp(tag, "TAG", 3) == 0)
            available -= 128;
        content.headerLengthTrusted = !xing.hasBytes || std::int64_t(xing.bytes) == available;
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

// Frames up to the end of the last complete page: the granule position of that page.
std::int64_t lastOggGranule(const InputFile& file) {
    constexpr std::int64_t kTailBytes = std::int64_t(64) * 1024;
    const std::int64_t from = std::max<std::int64_t>(0, file.size() - kTailBytes);
    std::vector<unsigned char> tail(std::size_t(file.size() - from));
    tail.resize(file.readAt(from, tail.data(), tail.size()));
    for (std::size_t i = tail.size() >= 27 ? tail.size() - 27 + 1 : 0; i-- > 0;) {
        const unsigned char* page = tail.data() + i;
        if (std::memcmp(page, "OggS", 4) != 0 || page[4] != 0) continue;
        const std::size_t segments = page[26];
        if (i + 27 + segments > tail.size()) continue;
        std::size_t length = 27 + segments;
        for (std::size_t s = 0; s < segments; ++s) length += page[27 + s];
        if (i + length > tail.size()) continue; // the page that was cut off
        std::uint64_t granule = 0;
        for (int b = 7; b >= 0; --b) granule = granule << 8 | page[6 + b];
        // All ones: no packet ends on this page.
        if (granule < (std::uint64_t(1) << 63)) return std::int64_t(granule);
    }
    return -1;
}

Content oggContent(const InputFile& file) {
    Content content;
    content.kind = ContentKind::Sndfile;
    content.begin = 0;
    content.end = file.size();
    content.headerLengthTrusted = true; // libsndfile finds the length from the last page
    content.oggLastGranule = lastOggGranule(file);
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
