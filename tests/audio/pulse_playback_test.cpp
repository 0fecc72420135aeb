// The whole library on a real sound server: the output list of a stereo and a 5.1 null
// sink, a cart on each of several outputs, and the sinks' monitors recorded back.

#include "dropouts.h"
#include "engine_hooks.h"
#include "fixtures.h"
#include "output_list.h"
#include "pulse_backend.h"
#include "pulse_server.h"
#include "virtual_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numbers>
#include <thread>

using namespace rondelia;
using namespace std::chrono_literals;
namespace rt = rondelia::testing;

namespace {

const rt::NullSink kStereo{"rondelia_a_stereo", "Studio Stereo", "front-left,front-right"};
const rt::NullSink kSurround{"rondelia_b_surround", "Studio Surround",
                             "front-left,front-right,rear-left,rear-right,front-center,lfe"};

double rmsOf(const std::vector<float>& samples, int channels, int channel, std::size_t skipFrames) {
    double power = 0;
    std::size_t count = 0;
    for (std::size_t f = skipFrames; f < samples.size() / std::size_t(channels); ++f, ++count) {
        const double x = samples[f * std::size_t(channels) + std::size_t(channel)];
        power += x * x;
    }
    return count ? std::sqrt(power / double(count)) : 0.0;
}

} // namespace

TEST(PulsePlayback, CartsSoundOnTheirOwnOutputsAtTheirVolume) {
    if (!rt::PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
    rt::PulseServer server({kStereo, kSurround});
    ASSERT_TRUE(server.running()) << server.error();
    server.useForClients();
    audio::useBackend(audio::makePulseBackend());

    audio::DeviceFailure failure;
    const int deviceCount = audio::initialiseDevices(48000, nullptr, failure);
    ASSERT_EQ(failure.device, 0);
    ASSERT_EQ(deviceCount, 2);
    const auto outputs = audio::buildOutputList(deviceCount);
    ASSERT_EQ(outputs.size(), 4u);
    EXPECT_EQ(outputs[0].Name, "Studio Stereo / FRONT OUT");
    EXPECT_EQ(outputs[2].Name, "Studio Surround / REAR OUT");

    rt::TempDir dir;
    const std::string tone = rt::writeWav(
        dir, "tone.wav", rt::makeTone(48000, 1, 48000, 1000.0, 0.5), rt::WavSample::Float32);
    // A looped tone at half volume on the stereo sink, and at full volume on the 5.1's rear.
    struct Cart {
        std::size_t output;
        int volume;
    } carts[] = {{0, 50}, {2, 100}};
    std::vector<HSTREAM> streams;
    for (const auto& cart : carts) {
        BASS_SetDevice(DWORD(outputs[cart.output].Device));
        const HSTREAM h =
            BASS_StreamCreateFile(false, tone.c_str(), 0, 0, outputs[cart.output].Flags);
        ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
        // The volume before the start, as the players set it: a start is written over the
        // output's queue at once, and a volume step after it is heard a queue later (up to
        // 200 ms once dropouts have raised the buffer), within the measured stretch.
        BASS_ChannelSetFlags(h, BASS_SAMPLE_LOOP);
        BASS_ChannelSetAttributes(h, 0, cart.volume, -101);
        BASS_ChannelPlay(h, true);
        streams.push_back(h);
    }

    const double full = 0.5 / std::sqrt(2.0); // the tone's RMS at full volume
    std::string error;
    const auto stereo = rt::recordMonitor(kStereo, 48000 / 2, 10s, error);
    ASSERT_FALSE(stereo.empty()) << error;
    const auto surround = rt::recordMonitor(kSurround, 48000 / 2, 10s, error);
    ASSERT_FALSE(surround.empty()) << error;

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR(20 * std::log10(rmsOf(stereo, 2, ch, 4800) / (full / 2)), 0.0, 1.0) << ch;
    for (int ch = 0; ch < 6; ++ch) {
        const double level = rmsOf(surround, 6, ch, 4800);
        if (ch == 2 || ch == 3)
            EXPECT_NEAR(20 * std::log10(level / full), 0.0, 1.0) << ch;
        else
            EXPECT_LT(level, 1e-4) << ch;
    }
    EXPECT_EQ(BASS_ChannelIsActive(streams[0]), BASS_ACTIVE_PLAYING);

    // The stereo sink goes away: its cart says it is not heard, the other plays on.
    ASSERT_TRUE(server.unloadSink(kStereo.name));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (BASS_ChannelIsActive(streams[0]) != BASS_ACTIVE_STALLED &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(BASS_ChannelIsActive(streams[0]), BASS_ACTIVE_STALLED);
    EXPECT_EQ(BASS_ChannelIsActive(streams[1]), BASS_ACTIVE_PLAYING);
    const auto after = rt::recordMonitor(kSurround, 48000 / 4, 10s, error);
    ASSERT_FALSE(after.empty()) << error;
    EXPECT_NEAR(20 * std::log10(rmsOf(after, 6, 2, 2400) / full), 0.0, 1.0);
    EXPECT_TRUE(BASS_StreamFree(streams[0]));

    audio::releaseDevices(deviceCount);
    audio::useBackend(std::make_shared<audio::VirtualBackend>(std::vector<audio::VirtualDevice>{}));
}

// A cart started while a bed plays is written over the server's queue so that it is heard
// sooner, and stopped later with its fade: neither the start nor the stop breaks the
// sound. Every step from one frame to the next stays within what the two sines and the
// stop's fade make (a bed shifted by the rewrite, or a cart cut off mid-wave, is a step
// of up to a quarter of full scale).
TEST(PulsePlayback, ACartStartedOverTheQueueAndStoppedNeverClicks) {
    if (!rt::PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
    rt::PulseServer server({kStereo});
    ASSERT_TRUE(server.running()) << server.error();
    server.useForClients();
    audio::useBackend(audio::makePulseBackend());
    ASSERT_TRUE(BASS_Init(1, 48000, 0, nullptr, nullptr)) << BASS_ErrorGetCode();

    rt::TempDir dir;
    constexpr double kAmplitude = 0.25;
    constexpr double kBedHz = 300.0; // on the left channel (the right has twice that)
    constexpr double kCartHz = 1000.0;
    const std::string bedPath =
        rt::writeWav(dir, "bed.wav", rt::makeTone(48000, 2, 48000 * 4, kBedHz, kAmplitude),
                     rt::WavSample::Float32);
    const std::string cartPath =
        rt::writeWav(dir, "cart.wav", rt::makeTone(48000, 2, 48000 * 2, kCartHz, kAmplitude),
                     rt::WavSample::Float32);
    const HSTREAM bed = BASS_StreamCreateFile(false, bedPath.c_str(), 0, 0, BASS_SAMPLE_LOOP);
    const HSTREAM cart = BASS_StreamCreateFile(false, cartPath.c_str(), 0, 0, 0);
    ASSERT_NE(bed, 0u);
    ASSERT_NE(cart, 0u);
    const auto stepOf = [](double hz) { return kAmplitude * 2 * std::numbers::pi * hz / 48000.0; };
    const double fadeStep = kAmplitude / 96.0; // the stop's fade, per frame
    const double allowed = stepOf(kBedHz) + stepOf(kCartHz) + fadeStep + 1e-4;

    // A dropout (the machine kept the sound path from the processor) puts silence in the
    // recording, a step that is the machine's and not the mix's: such a recording is made
    // again, five times at most (dropouts came about once in three seconds on this
    // machine while parallel builds loaded it). Silence is two frames running where both
    // channels are 0, which the bed, with or without the cart, never is.
    const auto silentStretch = [](const std::vector<float>& recorded) {
        std::size_t run = 0;
        for (std::size_t f = 0; f < recorded.size() / 2; ++f) {
            run = recorded[2 * f] == 0.0f && recorded[2 * f + 1] == 0.0f ? run + 1 : 0;
            if (run >= 2) return true;
        }
        return false;
    };
    bool measured = false;
    for (int attempt = 1; attempt <= 5 && !measured; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        BASS_ChannelPlay(bed, true);
        std::this_thread::sleep_for(300ms);
        const std::uint64_t dryRings = audio::dropouts().dryRings;
        const std::uint64_t rewrites = audio::outputRewrites(1);
        std::vector<float> recorded;
        std::string error;
        std::thread recorder(
            [&] { recorded = rt::recordMonitor(kStereo, 48000 * 5 / 2, 20s, error); });
        std::this_thread::sleep_for(1200ms); // parec takes up to a second to start
        BASS_ChannelPlay(cart, true);
        std::this_thread::sleep_for(400ms);
        BASS_ChannelStop(cart);
        recorder.join();
        BASS_ChannelStop(bed);
        ASSERT_FALSE(recorded.empty()) << error;
        EXPECT_EQ(audio::dropouts().dryRings, dryRings);
        if (silentStretch(recorded)) {
            std::cout << "[ dropout  ] during attempt " << attempt << "\n";
            continue;
        }
        EXPECT_EQ(audio::outputRewrites(1), rewrites + 1) << "the start waited behind the queue";
        double loudest = 0;
        for (std::size_t f = 1; f < recorded.size() / 2; ++f) {
            ASSERT_LE(std::fabs(recorded[2 * f] - recorded[2 * f - 2]), allowed)
                << "a click at frame " << f << " of the recording";
            loudest = std::max(loudest, double(std::fabs(recorded[2 * f])));
        }
        EXPECT_GT(loudest, 1.5 * kAmplitude) << "the cart was not heard over the bed";
        measured = true;
    }
    EXPECT_TRUE(measured) << "five attempts, each with a dropout";
    BASS_Free();
    audio::useBackend(std::make_shared<audio::VirtualBackend>(std::vector<audio::VirtualDevice>{}));
}
