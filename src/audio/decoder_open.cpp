// openDecoder: the file is recognised by its content, then handed to the library that
// reads that content.

#include "decoder.h"
#include "decoder_file.h"
#include "decoder_mpeg.h"
#include "decoder_sndfile.h"
#include "decoder_sniff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rondelia::audio {

// [any]: shares nothing between calls but libmpg123's one-time initialisation. Cheap enough
// for the GUI thread: it reads headers and at most a few tens of kilobytes at either end.
Result<std::unique_ptr<Decoder>> openDecoder(const std::string& path) {
    // Non-blocking so that a FIFO given by mistake cannot hang the caller in open().
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return ErrorFileOpen;
    InputFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ErrorFileOpen;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return ErrorFileOpen;
    unsigned char probe;
    if (st.st_size > 0 && file.readAt(0, &probe, 1) != 1) return ErrorFileOpen;

    const Content content = sniffContent(file);
    std::unique_ptr<Decoder> decoder;
    switch (content.kind) {
    case ContentKind::Sndfile:
        decoder = openSndfileDecoder(std::move(file), content);
        break;
    case ContentKind::Mpeg:
        decoder = openMpegDecoder(std::move(file), content);
        break;
    case ContentKind::Unknown:
        break;
    }
    if (!decoder) return ErrorFormat;
    return decoder;
}

} // namespace rondelia::audio
