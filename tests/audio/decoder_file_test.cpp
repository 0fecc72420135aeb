// The byte range under the decoders: small reads come from a block read ahead, and must give
// exactly what reads straight from the file give, wherever they fall.

#include "decoder_file.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <fstream>
#include <vector>

using rondelia::audio::FileRange;
using rondelia::audio::InputFile;
using rondelia::testing::TempDir;

namespace {

std::vector<unsigned char> pattern(std::size_t bytes, unsigned seed) {
    std::vector<unsigned char> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<unsigned char>((i * 131 + seed) >> 3);
    return data;
}

void writeFile(const std::string& path, const std::vector<unsigned char>& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

FileRange openRange(const std::string& path, std::int64_t begin, std::int64_t end) {
    return FileRange(InputFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), begin, end);
}

// Reads of every size from a frame's few hundred bytes to more than a block, across block
// edges and the range's end, in a range that starts inside the file (an MPEG WAV's data).
TEST(FileRange, ReadsMatchTheFileWhateverTheirSize) {
    TempDir dir;
    const std::string path = dir.file("bytes");
    const auto data = pattern(300000, 7);
    writeFile(path, data);
    const std::int64_t begin = 1000;
    const std::int64_t end = 290000;
    for (const std::size_t step : {1u, 417u, 418u, 4096u, 32767u, 32768u, 100000u}) {
        SCOPED_TRACE(step);
        FileRange range = openRange(path, begin, end);
        std::vector<unsigned char> got(step);
        std::int64_t at = 0;
        for (;;) {
            const std::size_t n = range.read(got.data(), step);
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + std::ptrdiff_t(n),
                                   data.begin() + begin + at));
            at += std::int64_t(n);
            ASSERT_EQ(range.tell(), at);
            if (n < step) break;
            if (step == 1 && at > 70000) break; // far enough past two block edges
        }
        if (step != 1) {
            EXPECT_EQ(at, end - begin);
        }
        EXPECT_FALSE(range.readFailed());
    }
}

TEST(FileRange, SeeksAndTheOverlayHoldThroughTheBlock) {
    TempDir dir;
    const std::string path = dir.file("bytes");
    const auto data = pattern(100000, 3);
    writeFile(path, data);
    FileRange range = openRange(path, 0, 100000);
    range.overlay32(40000, 0x04030201u);
    std::vector<unsigned char> got(8);
    struct {
        std::int64_t offset;
        int whence;
        std::int64_t at;
    } const seeks[] = {{39998, SEEK_SET, 39998},
                       {-16, SEEK_CUR, 39990},
                       {-8, SEEK_END, 99992},
                       {10, SEEK_SET, 10},
                       {39996, SEEK_SET, 39996}};
    for (const auto& s : seeks) {
        SCOPED_TRACE(s.at);
        ASSERT_EQ(range.seek(s.offset, s.whence), s.at);
        ASSERT_EQ(range.read(got.data(), 8), 8u);
        for (std::int64_t i = 0; i < 8; ++i) {
            const std::int64_t byte = s.at + i;
            const unsigned char want = byte >= 40000 && byte < 40004
                                           ? static_cast<unsigned char>(byte - 40000 + 1)
                                           : data[std::size_t(byte)];
            ASSERT_EQ(got[std::size_t(i)], want) << "byte " << byte;
        }
    }
}

// A rewind reads the file as it is now, not the block read before it changed.
TEST(FileRange, ASeekBackSeesTheFileAsItNowIs) {
    TempDir dir;
    const std::string path = dir.file("bytes");
    writeFile(path, pattern(50000, 1));
    FileRange range = openRange(path, 0, 50000);
    std::vector<unsigned char> got(100);
    ASSERT_EQ(range.read(got.data(), 100), 100u);
    const auto changed = pattern(50000, 99);
    {
        std::FILE* file = std::fopen(path.c_str(), "r+b"); // in place: the same inode
        ASSERT_NE(file, nullptr);
        std::fwrite(changed.data(), 1, changed.size(), file);
        std::fclose(file);
    }
    ASSERT_EQ(range.seek(0, SEEK_SET), 0);
    ASSERT_EQ(range.read(got.data(), 100), 100u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), changed.begin()));
}

} // namespace
