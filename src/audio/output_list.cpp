/*
 * Names speaker pairs and walks the library's devices, numbered from 1: it initialises each at one
 * rate until one fails, lists one output entry per speaker pair of each initialised device, and
 * frees them again. Both buildOutputList and releaseDevices take the count that initialiseDevices
 * returned, and both switch the current device as they go.
 */
#include "output_list.h"

namespace rondelia::audio {

std::string pairName(int speakers, int pair) {
    // Nine or more speakers get numbered pairs: pair 5 gives "MULTICHANNEL OUT 9/10".
    if (speakers >= 9)
        return "MULTICHANNEL OUT " + std::to_string(2 * pair - 1) + "/" + std::to_string(2 * pair);
    static const char* const fixed[] = {"FRONT OUT", "REAR OUT", "CENTER/SUB OUT", "REAR SIDE OUT"};
    // Pairs past the fourth of a smaller device get an empty name.
    return pair >= 1 && pair <= 4 ? fixed[pair - 1] : "";
}

bool libraryVersionSupported() {
    return (BASS_GetVersion() >> 16) == 0x0203;
}

int initialiseDevices(int sampleRate, void* window, DeviceFailure& failure) {
    failure = {};
    int count = 0;
    // Runs until a number has no description; since numbering starts at 1, count is also the last
    // device initialised.
    for (DWORD device = 1; BASS_GetDeviceDescription(device) != nullptr; ++device) {
        if (!BASS_Init(int(device), DWORD(sampleRate), 0, window, nullptr)) {
            failure = {int(device), BASS_ErrorGetCode()};
            return count;
        }
        count = int(device);
    }
    return count;
}

std::vector<TOutputEntry> buildOutputList(int deviceCount) {
    std::vector<TOutputEntry> outputs;
    for (int device = 1; device <= deviceCount; ++device) {
        const char* description = BASS_GetDeviceDescription(DWORD(device));
        BASS_SetDevice(DWORD(device));
        BASS_INFO info;
        // A device whose information cannot be had is taken to have no speakers: no entry.
        const int speakers = BASS_GetInfo(&info) ? int(info.speakers) : 0;
        // An odd speaker count leaves its last channel out: 3 speakers give one pair.
        for (int pair = 1; pair <= speakers / 2; ++pair) {
            outputs.push_back(
                {device, speakers == 2 ? 0 : BASS_SPEAKER_N(DWORD(pair)),
                 std::string(description ? description : "") + " / " + pairName(speakers, pair)});
        }
    }
    // Device 1 is made current whatever the loop selected last, even when there were no devices.
    BASS_SetDevice(1);
    return outputs;
}

void releaseDevices(int deviceCount) {
    for (int device = 1; device <= deviceCount; ++device) {
        BASS_SetDevice(DWORD(device));
        BASS_Free();
    }
}

} // namespace rondelia::audio
