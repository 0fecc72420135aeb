// The ring between a decoder worker and the mixer, read and written in place across its wrap.

#include "frame_ring.h"

#include <gtest/gtest.h>

#include <vector>

using rondelia::audio::FrameRing;

namespace {

// Frame n holds (n, -n), so that any frame out of order or repeated shows.
float leftOf(std::uint64_t n) {
    return float(n);
}

TEST(FrameRing, InPlaceRunsFollowEachOtherAcrossTheWrap) {
    FrameRing ring(64);
    ASSERT_EQ(ring.capacity(), 64u);
    std::uint64_t made = 0;
    std::uint64_t taken = 0;
    // Steps that do not divide the capacity, so that runs split at every place of the wrap.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const std::size_t want = std::size_t(5 + round % 37);
        const std::size_t wrote = ring.writeInPlace(want, [&](float* run, std::size_t room) {
            for (std::size_t i = 0; i < room; ++i, ++made) {
                run[2 * i] = leftOf(made);
                run[2 * i + 1] = -leftOf(made);
            }
            return room;
        });
        EXPECT_EQ(wrote, std::min(want, std::size_t(64 - (made - wrote - taken))));
        const std::size_t get = std::size_t(3 + round % 29);
        std::vector<std::size_t> runs;
        const std::size_t got = ring.readInPlace(get, [&](const float* run, std::size_t n) {
            runs.push_back(n);
            for (std::size_t i = 0; i < n; ++i, ++taken) {
                ASSERT_EQ(run[2 * i], leftOf(taken));
                ASSERT_EQ(run[2 * i + 1], -leftOf(taken));
            }
        });
        EXPECT_LE(runs.size(), 2u);
        EXPECT_EQ(got, std::min(get, std::size_t(made - (taken - got))));
        EXPECT_EQ(ring.readable(), std::size_t(made - taken));
    }
}

TEST(FrameRing, AShortRunEndsTheWrite) {
    FrameRing ring(16);
    std::vector<float> frames(10 * 2, 1.0f);
    ring.write(frames.data(), 10);
    ring.read(frames.data(), 10); // the write index now stands 6 frames before the wrap
    int calls = 0;
    const std::size_t wrote = ring.writeInPlace(12, [&](float*, std::size_t room) {
        ++calls;
        return room - 2; // the end of the file, mid-run
    });
    EXPECT_EQ(wrote, 4u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ring.readable(), 4u);
}

// A start taken back drops the frames written for it up to where its successor's begin, which
// the writer may have reached after the reader last looked at the write index.
TEST(FrameRing, DiscardGoesUpToTheIndexAndNeverPastWhatWasWritten) {
    struct Case {
        const char* name;
        std::uint64_t discardTo;
        std::uint64_t expectedRead; // where the next read starts
    };
    // 8 frames written and read (the reader has seen index 8), then 12 more written.
    const Case cases[] = {
        {"behind the reader: nothing", 5, 8},
        {"within what the reader saw last", 8, 8},
        {"written since the reader looked", 15, 15},
        {"past everything written: up to the end", 40, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRing ring(32);
        std::vector<float> frames(32 * 2);
        for (std::size_t i = 0; i < 20; ++i) frames[2 * i] = leftOf(i);
        ring.write(frames.data(), 8);
        std::vector<float> out(32 * 2);
        ASSERT_EQ(ring.read(out.data(), 8), 8u);
        ring.write(frames.data() + 8 * 2, 12);
        ring.discardUntil(c.discardTo);
        EXPECT_EQ(ring.readable(), std::size_t(20 - c.expectedRead));
        if (c.expectedRead < 20) {
            ASSERT_EQ(ring.read(out.data(), 1), 1u);
            EXPECT_EQ(out[0], leftOf(c.expectedRead));
        }
    }
}

} // namespace
