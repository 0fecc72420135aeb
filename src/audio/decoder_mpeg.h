#pragma once
// MPEG audio layers I to III (MP2, MP3, and the stream inside an MPEG WAV file), through
// libmpg123 reading our own file range.

#include "decoder.h"
#include "decoder_file.h"
#include "decoder_sniff.h"

#include <memory>

namespace rondelia::audio {

// Null when libmpg123 finds no decodable stream in the content's range.
std::unique_ptr<Decoder> openMpegDecoder(InputFile file, const Content& content);

} // namespace rondelia::audio
