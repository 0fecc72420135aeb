#pragma once
// WAV (PCM, float and the other codings libsndfile knows) and Ogg Vorbis, through
// libsndfile reading our own file range.

#include "decoder.h"
#include "decoder_file.h"
#include "decoder_sniff.h"

#include <memory>

namespace rondelia::audio {

// Null when libsndfile cannot read the content.
std::unique_ptr<Decoder> openSndfileDecoder(InputFile file, const Content& content);

} // namespace rondelia::audio
