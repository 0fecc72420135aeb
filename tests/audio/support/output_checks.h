#pragma once
// What the tests of the outputs measure in the sound a server heard, and how they wait for
// the output's threads without a fixed sleep.

#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>
#include <numbers>
#include <thread>
#include <vector>

namespace rondelia::testing {

// [test] Whether `condition` holds within `timeout`, looked at every 5 ms.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline double decibels(double value, double reference) {
    return 20 * std::log10(value / reference);
}

struct Level {
    double rms = 0;     // of the whole channel
    double toneRms = 0; // of its component at the tone's frequency (0 when the tone is
                        // elsewhere or broken up)
};

// The level of `channel` of interleaved `samples` over `count` frames from frame `first`;
// the tone's phase is counted from frame 0 of `samples`.
inline Level measureLevel(const std::vector<float>& samples, int channels, int channel, int rate,
                          double hz, std::size_t first, std::size_t count) {
    double power = 0, inPhase = 0, quadrature = 0;
    for (std::size_t f = first; f < first + count; ++f) {
        const double x = samples[f * std::size_t(channels) + std::size_t(channel)];
        const double angle = 2 * std::numbers::pi * hz * double(f) / rate;
        power += x * x;
        inPhase += x * std::cos(angle);
        quadrature += x * std::sin(angle);
    }
    const double amplitude = 2 * std::hypot(inPhase, quadrature) / double(count);
    return {std::sqrt(power / double(count)), amplitude / std::sqrt(2.0)};
}

} // namespace rondelia::testing
