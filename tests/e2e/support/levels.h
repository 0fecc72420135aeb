#pragma once
// Reading recordings: one channel's level over time, where a sound begins, and where a
// known signal sits in the recording.

#include "fixtures.h"

#include <cstddef>
#include <vector>

namespace rondelia::e2e {

// Channel `channel` of interleaved samples.
std::vector<float> channelOf(const std::vector<float>& samples, int channels, int channel);

// RMS of `count` samples from `from` (fewer at the end).
double rms(const std::vector<float>& x, std::size_t from, std::size_t count);
double rms(const std::vector<float>& x);

// RMS of consecutive windows of `window` samples.
std::vector<double> windowLevels(const std::vector<float>& x, std::size_t window);

// Index of the first sample from `from` whose magnitude exceeds `threshold`, or npos.
std::size_t firstAbove(const std::vector<float>& x, float threshold, std::size_t from = 0);

// Index of the first window (of `window` samples, from `from`) that begins `lasting`
// windows in a row whose RMS is below `threshold`, or npos.
std::size_t firstQuietWindow(const std::vector<float>& x, double threshold, std::size_t window,
                             std::size_t from = 0, std::size_t lasting = 1);

// A stretch of samples [from, from + length).
struct Stretch {
    std::size_t from = 0;
    std::size_t length = 0;
};

// The stretches of [from, to) made of consecutive windows (of `window` samples, from
// `from`) whose RMS is below `threshold`: where a sound fell silent for a while.
std::vector<Stretch> quietStretches(const std::vector<float>& x, double threshold,
                                    std::size_t window, std::size_t from, std::size_t to);

// Length of the longest run of samples in [from, to) with magnitude below `threshold`.
std::size_t longestRunBelow(const std::vector<float>& x, float threshold, std::size_t from,
                            std::size_t to);

struct Fit {
    std::size_t offset = 0; // where the reference's first frame sits in the recording
    double gain = 0;        // recording / reference, by least squares unless given
    double residual = 1;    // RMS of (recording - gain x reference) / RMS of gain x reference
};

// How well frames [from, from + frames) of `reference` (both channels; a mono reference
// on both) match the two recorded channels when its frame 0 sits at recording frame
// `offset`. `gain` below 0: fitted.
Fit fitAt(const std::vector<float>& left, const std::vector<float>& right,
          const testing::Signal& reference, std::size_t from, std::size_t frames,
          std::size_t offset, double gain = -1);

// As fitAt, with a gain that may change linearly across the frames (a level being set
// while the sound starts): the residual says whether the samples are the reference's.
double rampedResidualAt(const std::vector<float>& left, const std::vector<float>& right,
                        const testing::Signal& reference, std::size_t from, std::size_t frames,
                        std::size_t offset);

// The offset in [firstOffset, lastOffset] where those frames fit best.
Fit place(const std::vector<float>& left, const std::vector<float>& right,
          const testing::Signal& reference, std::size_t from, std::size_t frames,
          std::size_t firstOffset, std::size_t lastOffset);

} // namespace rondelia::e2e
