// The whole library on a real sound server: the output list of a stereo and a 5.1 null
// sink, a cart on each of several outputs, and the sinks' monitors recorded back.

#include "fixtures.h"
#include "output_list.h"
#include "pulse_backend.h"
#include "pulse_server.h"
#include "virtual_backend.h"

#include <gtest/gtest.h>

#include <cmath>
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
        BASS_ChannelPlay(h, true);
        BASS_ChannelSetFlags(h, BASS_SAMPLE_LOOP);
        BASS_ChannelSetAttributes(h, 0, cart.volume, -101);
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
