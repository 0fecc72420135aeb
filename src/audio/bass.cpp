/*
 * Implements the BASS-style C functions as thin forwards to the one Engine instance, which keeps
 * the error code and looks up streams by handle. Channel queries answer straight from the stream
 * they find; lengths and positions are reported in bytes of 16-bit samples at the file's own
 * channel count, which BASS_ChannelBytes2Seconds divides back out.
 */
#include "bass.h"

#include "engine.h"

using rondelia::audio::Engine;
using rondelia::audio::ErrorIllegal;

namespace {
Engine& engine() {
    return Engine::instance();
}
} // namespace

DWORD BASS_GetVersion() {
    return engine().version();
}

const char* BASS_GetDeviceDescription(DWORD device) {
    return engine().deviceDescription(device);
}

bool BASS_Init(int device, DWORD freq, DWORD, void*, void*) {
    return engine().init(device, freq);
}

int BASS_ErrorGetCode() {
    return engine().error();
}

bool BASS_SetDevice(DWORD device) {
    return engine().setDevice(device);
}

bool BASS_GetInfo(BASS_INFO* info) {
    return engine().getInfo(info);
}

bool BASS_Free() {
    return engine().freeDevice();
}

HSTREAM BASS_StreamCreateFile(bool mem, const void* file, QWORD, QWORD, DWORD flags) {
    if (mem) { // only files are played
        engine().fail(ErrorIllegal);
        return 0;
    }
    return engine().createStream(static_cast<const char*>(file), flags);
}

bool BASS_StreamFree(HSTREAM handle) {
    return engine().freeStream(handle);
}

bool BASS_ChannelPlay(DWORD handle, bool restart) {
    return engine().play(handle, restart);
}

bool BASS_ChannelStop(DWORD handle) {
    return engine().stop(handle);
}

DWORD BASS_ChannelIsActive(DWORD handle) {
    auto* stream = engine().stream(handle);
    return stream ? stream->activity() : BASS_ACTIVE_STOPPED;
}

bool BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info) {
    auto* stream = engine().stream(handle);
    if (!stream) return false;
    // A live handle with a null info fails through engine().fail(ErrorIllegal), whose result is
    // the call's; an unknown handle returns false here without a fail() call of its own.
    if (!info) return engine().fail(ErrorIllegal);
    info->freq = DWORD(stream->sourceRate());
    info->chans = DWORD(stream->sourceChannels());
    info->flags = stream->flags();
    return true;
}

bool BASS_ChannelSetFlags(DWORD handle, DWORD flags) {
    return engine().setFlags(handle, flags);
}

bool BASS_ChannelSetAttributes(DWORD handle, int, int volume, int) {
    // The rate and pan of a stream stay as it was made; volume -1 leaves the volume too.
    auto* stream = engine().stream(handle);
    if (!stream) return false;
    if (volume >= 0) stream->setVolume(volume);
    return true;
}

namespace {
// Bytes as if each sample were 16 bits: a stereo file counts 4 bytes per frame, so 48000 frames
// report 192000 bytes.
QWORD bytesPerFrame(const rondelia::audio::Stream& stream) {
    return QWORD(stream.sourceChannels()) * 2;
}
} // namespace

QWORD BASS_ChannelGetLength(DWORD handle) {
    auto* stream = engine().stream(handle);
    return stream ? QWORD(stream->lengthFrames()) * bytesPerFrame(*stream) : QWORD(-1);
}

QWORD BASS_ChannelGetPosition(DWORD handle) {
    auto* stream = engine().stream(handle);
    return stream ? QWORD(stream->positionFrames()) * bytesPerFrame(*stream) : QWORD(-1);
}

float BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
    auto* stream = engine().stream(handle);
    if (!stream) return -1.0f;
    // Integer division drops a partial frame: 10 bytes in stereo are 2 frames; at 48000 Hz, 192000
    // bytes give 48000 frames, 1.0 s.
    const double frames = double(pos / bytesPerFrame(*stream));
    return float(frames / double(stream->sourceRate()));
}
