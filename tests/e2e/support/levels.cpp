/*
 * Measures recorded audio for the end-to-end checks: it splits interleaved samples into one
 * channel, takes RMS levels over fixed windows, finds where sound starts or a lasting quiet
 * begins, and fits a recorded stereo pair against a reference signal by least squares. The
 * fixture's wait helpers poll channelOf with firstAbove or firstQuietWindow on a recorder's
 * growing samples. place scans offsets through fitAt and keeps the lowest residual. Returned
 * positions count frames of the channel passed in, and std::size_t(-1) means not found.
 */
#include "levels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rondelia::e2e {

// Takes every channels-th sample starting at index channel; for 6 samples over 2 channels, channel
// 1 yields indices 1, 3 and 5.
std::vector<float> channelOf(const std::vector<float>& samples, int channels, int channel) {
    std::vector<float> out;
    out.reserve(samples.size() / std::size_t(channels));
    for (std::size_t i = std::size_t(channel); i < samples.size(); i += std::size_t(channels))
        out.push_back(samples[i]);
    return out;
}

// Sums at most count squares from `from`, stopping at the end of x; an empty range gives 0 instead
// of dividing by zero.
double rms(const std::vector<float>& x, std::size_t from, std::size_t count) {
    double power = 0;
    std::size_t n = 0;
    for (std::size_t i = from; i < x.size() && n < count; ++i, ++n) power += double(x[i]) * x[i];
    return n ? std::sqrt(power / double(n)) : 0.0;
}

double rms(const std::vector<float>& x) {
    return rms(x, 0, x.size());
}

// Only whole windows count: 250 samples in windows of 100 give two levels, and the last 50 samples
// are dropped.
std::vector<double> windowLevels(const std::vector<float>& x, std::size_t window) {
    std::vector<double> levels;
    for (std::size_t at = 0; at + window <= x.size(); at += window)
        levels.push_back(rms(x, at, window));
    return levels;
}

std::size_t firstAbove(const std::vector<float>& x, float threshold, std::size_t from) {
    for (std::size_t i = from; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold) return i;
    return std::size_t(-1);
}

// Counts consecutive windows below threshold and returns the start of the first of them. With
// window 960 and lasting 5, if the windows from 960 on are quiet, the count reaches 5 at 4800,
// giving 4800 - 4 * 960 = 960.
std::size_t firstQuietWindow(const std::vector<float>& x, double threshold, std::size_t window,
                             std::size_t from, std::size_t lasting) {
    std::size_t quiet = 0;
    for (std::size_t at = from; at + window <= x.size(); at += window) {
        quiet = rms(x, at, window) < threshold ? quiet + 1 : 0;
        if (quiet == lasting) return at - (lasting - 1) * window;
    }
    return std::size_t(-1);
}

// Adjacent quiet windows merge into one stretch of start and length, and a window at or above
// threshold ends it; only whole windows ending by min(to, x.size()) are looked at.
std::vector<Stretch> quietStretches(const std::vector<float>& x, double threshold,
                                    std::size_t window, std::size_t from, std::size_t to) {
    std::vector<Stretch> stretches;
    bool inside = false;
    for (std::size_t at = from; at + window <= std::min(to, x.size()); at += window) {
        if (rms(x, at, window) >= threshold) {
            inside = false;
            continue;
        }
        if (!inside) stretches.push_back({at, 0});
        stretches.back().length += window;
        inside = true;
    }
    return stretches;
}

// Works sample by sample rather than by window: the longest unbroken run of magnitudes under
// threshold.
std::size_t longestRunBelow(const std::vector<float>& x, float threshold, std::size_t from,
                            std::size_t to) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (std::size_t i = from; i < std::min(to, x.size()); ++i) {
        run = std::fabs(x[i]) < threshold ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Compares the recording from offset + from with the reference from `from`. A mono reference feeds
// both sides through the clamped channel index, and frames past either end count as 0.
Fit fitAt(const std::vector<float>& left, const std::vector<float>& right,
          const testing::Signal& reference, std::size_t from, std::size_t frames,
          std::size_t offset, double gain) {
    const std::vector<float>* recorded[2] = {&left, &right};
    const auto sample = [&](int c, std::size_t f) {
        const std::vector<float>& r = *recorded[c];
        const std::size_t at = offset + from + f;
        return at < r.size() ? double(r[at]) : 0.0;
    };
    const auto ref = [&](int c, std::size_t f) {
        const std::size_t at = from + f;
        return at < std::size_t(reference.frames())
                   ? double(reference.at(std::int64_t(at), std::min(c, reference.channels - 1)))
                   : 0.0;
    };
    double cross = 0, power = 0;
    for (int c = 0; c < 2; ++c)
        for (std::size_t f = 0; f < frames; ++f) {
            cross += sample(c, f) * ref(c, f);
            power += ref(c, f) * ref(c, f);
        }
    Fit fit;
    fit.offset = offset;
    // A negative gain asks for the least-squares gain: a recording that is exactly half the
    // reference gives cross = power / 2, so a gain of 0.5 and a residual of 0.
    fit.gain = gain >= 0 ? gain : (power > 0 ? cross / power : 0.0);
    double error = 0;
    for (int c = 0; c < 2; ++c)
        for (std::size_t f = 0; f < frames; ++f) {
            const double d = sample(c, f) - fit.gain * ref(c, f);
            error += d * d;
        }
    // A silent recording, or a silent stretch of the reference, fits nothing.
    const double scale = std::fabs(fit.gain) * std::sqrt(power);
    fit.residual = scale > 1e-9 ? std::sqrt(error) / scale : 1.0;
    return fit;
}

// Fits a gain that moves linearly from a at the first frame to nearly a + b at the last, as over a
// fade, with t = f / frames, and returns the error relative to the model's power.
double rampedResidualAt(const std::vector<float>& left, const std::vector<float>& right,
                        const testing::Signal& reference, std::size_t from, std::size_t frames,
                        std::size_t offset) {
    const std::vector<float>* recorded[2] = {&left, &right};
    // Least squares for x = (a + b t) r: normal equations in a and b.
    double rr = 0, rrt = 0, rrtt = 0, xr = 0, xrt = 0;
    const auto each = [&](const auto& visit) {
        for (int c = 0; c < 2; ++c)
            for (std::size_t f = 0; f < frames; ++f) {
                const std::vector<float>& rec = *recorded[c];
                const std::size_t at = offset + from + f;
                const double x = at < rec.size() ? double(rec[at]) : 0.0;
                const std::size_t refAt = from + f;
                const double r = refAt < std::size_t(reference.frames())
                                     ? double(reference.at(std::int64_t(refAt),
                                                           std::min(c, reference.channels - 1)))
                                     : 0.0;
                visit(x, r, double(f) / double(frames));
            }
    };
    each([&](double x, double r, double t) {
        rr += r * r;
        rrt += r * r * t;
        rrtt += r * r * t * t;
        xr += x * r;
        xrt += x * r * t;
    });
    // A zero determinant, as when the reference is silent over the stretch, leaves a and b
    // undefined, so the stretch counts as no fit.
    const double det = rr * rrtt - rrt * rrt;
    if (std::fabs(det) < 1e-18) return 1.0;
    const double a = (xr * rrtt - xrt * rrt) / det;
    const double b = (rr * xrt - rrt * xr) / det;
    double error = 0, power = 0;
    each([&](double x, double r, double t) {
        const double model = (a + b * t) * r;
        error += (x - model) * (x - model);
        power += model * model;
    });
    return power > 1e-18 ? std::sqrt(error / power) : 1.0;
}

// Tries every offset from firstOffset to lastOffset inclusive. The strict comparison keeps the
// earliest of equal residuals, and an empty range returns a Fit whose residual is the largest
// double.
Fit place(const std::vector<float>& left, const std::vector<float>& right,
          const testing::Signal& reference, std::size_t from, std::size_t frames,
          std::size_t firstOffset, std::size_t lastOffset) {
    Fit best;
    best.residual = std::numeric_limits<double>::max();
    for (std::size_t offset = firstOffset; offset <= lastOffset; ++offset) {
        const Fit fit = fitAt(left, right, reference, from, frames, offset);
        if (fit.residual < best.residual) best = fit;
    }
    return best;
}

} // namespace rondelia::e2e
