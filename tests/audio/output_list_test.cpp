// The start-up's side of the library: version check, device initialisation, the list of
// outputs and the release at close, on virtual devices.

#include "mixer_harness.h"
#include "output_list.h"

#include <gtest/gtest.h>

using namespace rondelia;
using audio::ChannelPosition;
using audio::TOutputEntry;

namespace {

// Builds one virtual device for each count, named "Card 1", "Card 2" and so on in order, with that
// many speakers all at ChannelPosition::Other; for example, {2, 6} gives a two-speaker "Card 1"
// and a six-speaker "Card 2".
std::vector<audio::VirtualDevice> devicesWith(std::initializer_list<int> speakerCounts) {
    std::vector<audio::VirtualDevice> devices;
    int n = 0;
    for (int count : speakerCounts)
        devices.push_back(
            {"Card " + std::to_string(++n),
             std::vector<ChannelPosition>(std::size_t(count), ChannelPosition::Other)});
    return devices;
}

struct Started {
    audio::DeviceFailure failure;
    // Stays -1 until initialiseDevices has run.
    int deviceCount = -1;
    bool ok = false;
    std::vector<TOutputEntry> outputs;
};

// Installs the backend, then initialises every device at `rate`. The output list is built only
// when no device failed, so after a failed start `outputs` stays empty.
Started startUp(std::shared_ptr<audio::VirtualBackend> backend, int rate = 48000) {
    audio::useBackend(backend);
    Started s;
    s.deviceCount = audio::initialiseDevices(rate, nullptr, s.failure);
    // A failure's device number counts from 1, so 0 means no device failed.
    s.ok = s.failure.device == 0;
    if (s.ok) s.outputs = audio::buildOutputList(s.deviceCount);
    return s;
}

} // namespace

// One speaker gives no entry, and seven give the same three entries as six. Each flag carries the
// entry's place, counted from 1, in its top byte, except for the single stereo entry, whose flag
// is 0. Ten speakers switch to numbered channel pairs.
TEST(OutputList, EntriesBySpeakerCount) {
    struct Case {
        int speakers;
        std::vector<std::pair<std::string, DWORD>> entries;
    } cases[] = {
        {1, {}},
        {2, {{"Card 1 / FRONT OUT", 0}}},
        {3, {{"Card 1 / FRONT OUT", 0x01000000}}},
        {4, {{"Card 1 / FRONT OUT", 0x01000000}, {"Card 1 / REAR OUT", 0x02000000}}},
        {6,
         {{"Card 1 / FRONT OUT", 0x01000000},
          {"Card 1 / REAR OUT", 0x02000000},
          {"Card 1 / CENTER/SUB OUT", 0x03000000}}},
        {7,
         {{"Card 1 / FRONT OUT", 0x01000000},
          {"Card 1 / REAR OUT", 0x02000000},
          {"Card 1 / CENTER/SUB OUT", 0x03000000}}},
        {8,
         {{"Card 1 / FRONT OUT", 0x01000000},
          {"Card 1 / REAR OUT", 0x02000000},
          {"Card 1 / CENTER/SUB OUT", 0x03000000},
          {"Card 1 / REAR SIDE OUT", 0x04000000}}},
        {10,
         {{"Card 1 / MULTICHANNEL OUT 1/2", 0x01000000},
          {"Card 1 / MULTICHANNEL OUT 3/4", 0x02000000},
          {"Card 1 / MULTICHANNEL OUT 5/6", 0x03000000},
          {"Card 1 / MULTICHANNEL OUT 7/8", 0x04000000},
          {"Card 1 / MULTICHANNEL OUT 9/10", 0x05000000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speakers);
        // A fresh backend for each case, so no opened device carries over to the next case.
        const auto s = startUp(std::make_shared<audio::VirtualBackend>(devicesWith({c.speakers})));
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.deviceCount, 1);
        ASSERT_EQ(s.outputs.size(), c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(s.outputs[i].Device, 1);
            EXPECT_EQ(s.outputs[i].Name, c.entries[i].first);
            EXPECT_EQ(s.outputs[i].Flags, c.entries[i].second);
        }
    }
}

// The stereo card gives one entry and the six-speaker card gives three, listed after it.
TEST(OutputList, TwoDevicesInOrderAndDeviceOneCurrentAfterwards) {
    auto backend = std::make_shared<audio::VirtualBackend>(devicesWith({2, 6}));
    const auto s = startUp(backend, 44100);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.deviceCount, 2);
    ASSERT_EQ(s.outputs.size(), 4u);
    EXPECT_EQ(s.outputs[0].Device, 1);
    EXPECT_EQ(s.outputs[0].Flags, 0u);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(s.outputs[std::size_t(i)].Device, 2);
        // The places count again from 1 within each device, so i = 2 gives 0x02000000.
        EXPECT_EQ(s.outputs[std::size_t(i)].Flags, DWORD(i) << 24);
    }
    EXPECT_EQ(s.outputs[2].Name, "Card 2 / REAR OUT");
    EXPECT_TRUE(backend->isOpen(1));
    EXPECT_TRUE(backend->isOpen(2));
    EXPECT_EQ(backend->sampleRate(2), 44100); // the configured rate reaches every device
    BASS_INFO info;
    // BASS_GetInfo reports on the current device: two speakers means Card 1, not Card 2 with six.
    ASSERT_TRUE(BASS_GetInfo(&info));
    EXPECT_EQ(info.speakers, 2u); // device 1 is current again

    // Closes each of the `deviceCount` devices that initialisation opened.
    audio::releaseDevices(s.deviceCount);
    EXPECT_FALSE(backend->isOpen(1));
    EXPECT_FALSE(backend->isOpen(2));
}

// With no device, initialisation still succeeds and counts 0.
TEST(OutputList, NoDeviceGivesAnEmptyListWithoutAMessage) {
    const auto s =
        startUp(std::make_shared<audio::VirtualBackend>(std::vector<audio::VirtualDevice>{}));
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.deviceCount, 0);
    EXPECT_TRUE(s.outputs.empty());
    // Releasing zero devices must be accepted.
    audio::releaseDevices(0);
}

// The second of three devices fails with code 3.
TEST(OutputList, FailingDeviceIsReportedWithItsNumberAndCode) {
    auto devices = devicesWith({2, 2, 2});
    devices[1].failCode = 3;
    auto backend = std::make_shared<audio::VirtualBackend>(devices);
    const auto s = startUp(backend);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.failure.device, 2);
    EXPECT_EQ(s.failure.code, 3);
    // Only the device opened before the failing one is counted; the third is never opened (see
    // below).
    EXPECT_EQ(s.deviceCount, 1);
    EXPECT_TRUE(backend->isOpen(1)); // devices before it are left as they are
    EXPECT_FALSE(backend->isOpen(3));
}

// A version passes when its upper 16 bits are 0x0203, whatever the lower ones: 0x02030105 passes,
// while 0x02040000 and 0x02020000 fail.
TEST(OutputList, VersionCheck) {
    for (DWORD version :
         {DWORD(0x02030000), DWORD(0x02030105), DWORD(0x02040000), DWORD(0x02020000)}) {
        SCOPED_TRACE(version);
        audio::setLibraryVersion(version);
        EXPECT_EQ(audio::libraryVersionSupported(), (version >> 16) == 0x0203);
    }
    // Puts back a supported version for the tests that follow.
    audio::setLibraryVersion(0x02030000);
    EXPECT_EQ(BASS_GetVersion() >> 16, 0x0203u);
}

TEST(OutputList, DeviceCallsOnDevicesThatAreNotThere) {
    rondelia::testing::MixerHarness mixer({{"Card"}});
    // Only device 1 exists, so numbers 0 and 2 have no description.
    EXPECT_EQ(BASS_GetDeviceDescription(0), nullptr);
    EXPECT_EQ(BASS_GetDeviceDescription(2), nullptr);
    EXPECT_FALSE(BASS_Init(1, 48000, 0, nullptr, nullptr)); // already initialised
    EXPECT_EQ(BASS_ErrorGetCode(), audio::ErrorAlready);
    EXPECT_FALSE(BASS_SetDevice(7));
    // Free succeeds once and then fails, since nothing is initialised any more. From then on
    // GetInfo fails, and stream creation returns 0 with ErrorInit.
    EXPECT_TRUE(BASS_Free());
    EXPECT_FALSE(BASS_Free());
    BASS_INFO info;
    EXPECT_FALSE(BASS_GetInfo(&info));
    EXPECT_EQ(BASS_StreamCreateFile(false, "/nonexistent.wav", 0, 0, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), audio::ErrorInit);
}
