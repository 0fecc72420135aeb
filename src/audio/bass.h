#pragma once
// Rondelia's audio library: devices, file streams, playback, volume, loop, position.
//
// Every call is made from one thread, the GUI thread ([gui]). Behind the calls:
// - a device thread per open device (the sound server's callback, [audio]) mixes the
//   playing streams of that device; it never allocates, frees, locks, logs or touches
//   a file, and plays silence for a stream whose buffer has run dry (activity 2);
// - decoder workers ([decoder], one per core, real-time below the mixing thread where the
//   system allows) refill the playing streams' buffers, the one with the least audio left
//   first, one bounded slice at a time; loaders ([decoder], below normal priority) decode
//   the heads of new streams and prepare the stopped streams' next starts;
// - a background thread below normal priority counts exact lengths, each on a decoder of
//   its own, and frees what the other threads have let go of; a watchdog adds a worker
//   when every worker is stuck in a read that hangs (decoder_pool.h).
//
// What may wait, and for what:
// - Never waits for the device or decoder threads' work: BASS_ChannelPlay, BASS_ChannelStop,
//   BASS_ChannelIsActive, BASS_ChannelGetInfo, BASS_ChannelSetFlags,
//   BASS_ChannelSetAttributes, BASS_ChannelGetLength, BASS_ChannelGetPosition,
//   BASS_ChannelBytes2Seconds, BASS_GetVersion, BASS_ErrorGetCode. The handle table is the
//   GUI thread's own; the stream's state crosses threads by atomics only. Play, stop and
//   the loop flag also wake the workers (a mutex that they hold only to go to sleep).
// - Take a mutex that other threads hold only to copy a list of pointers:
//   BASS_SetDevice, BASS_GetInfo, BASS_StreamCreateFile and BASS_StreamFree (the list of
//   streams the workers look after).
// - May block briefly: BASS_StreamCreateFile (opens the file and reads its headers; its
//   first second is decoded by a loader, and a start that comes before plays from the first
//   frame as soon as it is), BASS_Init and BASS_Free (open and close the device with the sound
//   server), BASS_GetDeviceDescription (asks the sound server for its devices the first time, and
//   again while no device is initialised; at most 2 s when the server hangs).
// - A worker waits only for its own stream's file; a count waits only for its own copy of
//   the file. Neither is ever waited for by another stream's refill: a stream whose reads
//   hang holds one worker and stalls alone.
// - A stop fades out over 2 ms in the callback; the stream's next start is prepared after
//   the fade, never before, so the fade has the frames it needs. BASS_StreamFree hands the
//   stream over the same way and the background thread frees it once it is silent.
// The device threads themselves never wait for anybody: they only read atomics and the
// buffers that were filled for them.
//
// Handle 0, a freed handle and a number that was never a handle are harmless everywhere:
// the call fails and BASS_ErrorGetCode says so.

#include <cstdint>

using DWORD = std::uint32_t;
using QWORD = std::uint64_t;
using HSTREAM = DWORD;

inline constexpr DWORD BASS_SAMPLE_LOOP = 4;
inline constexpr DWORD BASS_STREAM_AUTOFREE = 0x40000;
inline constexpr DWORD BASS_SPEAKER_N(DWORD pair) {
    return pair << 24;
}

inline constexpr DWORD BASS_ACTIVE_STOPPED = 0;
inline constexpr DWORD BASS_ACTIVE_PLAYING = 1;
inline constexpr DWORD BASS_ACTIVE_STALLED = 2;
inline constexpr DWORD BASS_ACTIVE_PAUSED = 3;

// What BASS_GetInfo tells about the current device.
struct BASS_INFO {
    DWORD speakers = 0; // channels of the device
    DWORD freq = 0;     // its mixing rate in Hz
};

// What BASS_ChannelGetInfo tells about a stream.
struct BASS_CHANNELINFO {
    DWORD freq = 0;  // the file's own sample rate
    DWORD chans = 0; // the file's own channel count
    DWORD flags = 0; // BASS_SAMPLE_LOOP, BASS_STREAM_AUTOFREE and the speaker pair
};

namespace rondelia::audio {
// The codes that BASS_ErrorGetCode returns.
enum ErrorCode : int {
    ErrorOk = 0,
    ErrorMemory = 1,
    ErrorFileOpen = 2,   // the file cannot be opened
    ErrorDriver = 3,     // the sound server refused the device
    ErrorHandle = 5,     // not a live handle
    ErrorFormat = 6,     // not an audio file that the library reads
    ErrorInit = 8,       // the current device is not initialised
    ErrorAlready = 14,   // the device is initialised already
    ErrorIllegal = 20,   // a parameter out of range
    ErrorDevice = 23,    // no such device
    ErrorFrequency = 25, // a sample rate that cannot be used
    ErrorUnknown = -1,
};
} // namespace rondelia::audio

DWORD BASS_GetVersion();                                                     // [gui]
const char* BASS_GetDeviceDescription(DWORD device);                         // [gui]
bool BASS_Init(int device, DWORD freq, DWORD flags, void* win, void* clsid); // [gui]
int BASS_ErrorGetCode();                                                     // [gui]
bool BASS_SetDevice(DWORD device);                                           // [gui]
bool BASS_GetInfo(BASS_INFO* info);                                          // [gui]
bool BASS_Free();                                                            // [gui]

HSTREAM BASS_StreamCreateFile(bool mem, const void* file, QWORD offset, QWORD length,
                              DWORD flags); // [gui]
bool BASS_StreamFree(HSTREAM handle);       // [gui]

bool BASS_ChannelPlay(DWORD handle, bool restart);                           // [gui]
bool BASS_ChannelStop(DWORD handle);                                         // [gui]
DWORD BASS_ChannelIsActive(DWORD handle);                                    // [gui]
bool BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info);              // [gui]
bool BASS_ChannelSetFlags(DWORD handle, DWORD flags);                        // [gui]
bool BASS_ChannelSetAttributes(DWORD handle, int freq, int volume, int pan); // [gui]
QWORD BASS_ChannelGetLength(DWORD handle);                                   // [gui]
QWORD BASS_ChannelGetPosition(DWORD handle);                                 // [gui]
float BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);                    // [gui]
