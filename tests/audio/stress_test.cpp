// Many calls from the GUI thread while the devices mix on their own threads, as on air:
// run under ThreadSanitizer and AddressSanitizer it shows races and use after free.

#include "fixtures.h"
#include "mixer_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace rondelia;
using namespace rondelia::testing;

// Five inputs in four formats plus one path that is never written, two devices pulled by their own
// threads, and 6000 seeded random calls from this thread.
TEST(Stress, ThousandsOfCallsWhileTwoDevicesMix) {
    TempDir dir;
    // dir.file only names a path, so missing.wav does not exist and its create call takes the
    // failure path; a zero handle is never kept.
    const std::vector<std::string> files = {
        writeWav(dir, "short.wav", makeTone(48000, 2, 2000)),
        writeWav(dir, "long.wav", makeTone(44100, 1, 44100 * 3), WavSample::Float32),
        writeMp3(dir, "a.mp3", makeTone(44100, 2, 44100 * 2)),
        writeOgg(dir, "a.ogg", makeTone(48000, 2, 48000 * 2)),
        dir.file("missing.wav"),
    };
    using P = audio::ChannelPosition;
    MixerHarness mixer(
        {{"Stereo"},
         {"Surround",
          {P::FrontLeft, P::FrontRight, P::RearLeft, P::RearRight, P::FrontCenter, P::Lfe}}});

    // The sound server's threads: each device is pulled in small buffers, flat out.
    std::atomic<bool> running{true};
    std::atomic<std::uint64_t> mixed{0};
    std::vector<std::thread> servers;
    for (int device = 1; device <= 2; ++device) {
        // device is copied into each thread; running, mixed and mixer are shared by reference and
        // outlive the threads because both are joined at the end.
        servers.emplace_back([&, device] {
            // Room for 256 frames of up to six channels, the widest layout above.
            std::vector<float> buffer(256 * 6);
            while (running.load()) {
                mixer.backend().pullInto(device, buffer.data(), 256);
                // An ASSERT here returns from the lambda, so a non-finite sample records a failure
                // and ends only this server thread.
                for (float s : buffer) ASSERT_TRUE(std::isfinite(s));
                mixed.fetch_add(1);
            }
        });
    }

    std::mt19937 random(20261215);
    std::vector<HSTREAM> streams;
    for (int call = 0; call < 6000; ++call) {
        // 0 creates a stream (also whenever none is open), 1 frees, 2 and 3 play, 4 stops, 5 sets
        // attributes, 6 sets flags, 7 reads lengths, 8 and 9 poll the state.
        const int what = int(random() % 10);
        if (what == 0 || streams.empty()) {
            BASS_SetDevice(1 + random() % 2);
            const DWORD pair = BASS_SPEAKER_N(1 + random() % 3);
            // Autofree streams may be freed by the library when they end, so their handles can
            // stay in streams after they are gone and later calls use stale handles.
            const DWORD flags = (random() % 4 == 0 ? BASS_STREAM_AUTOFREE : 0) |
                                (random() % 2 ? BASS_SAMPLE_LOOP : 0);
            const HSTREAM h = BASS_StreamCreateFile(false, files[random() % files.size()].c_str(),
                                                    0, 0, pair | flags);
            if (h) streams.push_back(h);
            continue;
        }
        const HSTREAM h = streams[random() % streams.size()];
        switch (what) {
        case 1:
            BASS_StreamFree(h);
            std::erase(streams, h);
            break;
        case 2:
        case 3:
            BASS_ChannelPlay(h, random() % 2);
            break;
        case 4:
            BASS_ChannelStop(h);
            break;
        case 5:
            BASS_ChannelSetAttributes(h, 0, int(random() % 101), -101);
            break;
        case 6:
            BASS_ChannelSetFlags(h, random() % 2 ? BASS_SAMPLE_LOOP : 0);
            break;
        case 7: {
            BASS_CHANNELINFO info;
            BASS_ChannelGetInfo(h, &info);
            const QWORD length = BASS_ChannelGetLength(h);
            const QWORD position = BASS_ChannelGetPosition(h);
            // QWORD(-1) is the error value; the bounds are only checked when both queries succeed.
            if (length != QWORD(-1) && position != QWORD(-1)) {
                ASSERT_LE(position, length);
                ASSERT_GE(BASS_ChannelBytes2Seconds(h, length - position), 0.0f);
            }
            break;
        }
        default: {
            const DWORD active = BASS_ChannelIsActive(h);
            ASSERT_LE(active, BASS_ACTIVE_STALLED);
            break;
        }
        }
        if (call % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Freeing the oldest stream past 64 keeps the mixing load bounded over all 6000 calls.
        if (streams.size() > 64) {
            BASS_StreamFree(streams.front());
            streams.erase(streams.begin());
        }
    }
    // Free the devices while they are being pulled: no call reaches a freed stream.
    BASS_SetDevice(2);
    // running is still true here, so both devices are freed while their threads keep pulling; the
    // flag is cleared only afterwards.
    BASS_Free();
    BASS_SetDevice(1);
    BASS_Free();
    running = false;
    for (auto& t : servers) t.join();
    EXPECT_GT(mixed.load(), 100u);
}
