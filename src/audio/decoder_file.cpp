/*
 * Gives decoders positioned reads on one owned descriptor, and a byte window of it with its own
 * read position. InputFile reads with pread, so it keeps no file offset, and records read errors
 * in a flag that even const readers can set. FileRange keeps a position within [begin, end). It
 * serves small reads from a block it fills through readAhead, sends block-sized reads straight to
 * the file, and patches an optional four-byte overlay into every read. Position, block and failure
 * flag are unguarded, so one thread at a time must use an object.
 */
#include "decoder_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace rondelia::audio {

InputFile::InputFile(int fd) : m_fd(fd) {
    struct stat st {};
    // The size is taken once, here; it stays 0 when the descriptor is invalid or fstat fails.
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0) m_size = st.st_size;
}

InputFile::~InputFile() {
    if (m_fd >= 0) ::close(m_fd);
}

InputFile::InputFile(InputFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_size(std::exchange(other.m_size, 0)),
      m_failed(other.m_failed) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_size = std::exchange(other.m_size, 0);
        m_failed = other.m_failed;
    }
    return *this;
}

std::size_t InputFile::readAt(std::int64_t offset, void* out, std::size_t count) const {
    if (m_fd < 0 || offset < 0) return 0;
    auto* bytes = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(m_fd, bytes + done, count - done, off_t(offset + done));
        // EINTR is retried. Any other error marks the failure, and a return of 0 is the end of the
        // file; both stop with the bytes read so far.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) m_failed = true;
        if (got <= 0) break;
        done += std::size_t(got);
    }
    return done;
}

FileRange::FileRange(InputFile file, std::int64_t begin, std::int64_t end)
    : m_file(std::move(file)), m_begin(begin), m_end(std::max(begin, end)) {}

std::size_t FileRange::readAhead(unsigned char* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const std::int64_t at = m_position + std::int64_t(done);
        // A hit copies from the block and loops, so a read that crosses the block's end refills it
        // at the next byte.
        if (at >= m_blockAt && at < m_blockAt + std::int64_t(m_blockBytes)) {
            const auto offset = std::size_t(at - m_blockAt);
            const std::size_t take = std::min(count - done, m_blockBytes - offset);
            std::memcpy(out + done, m_block.get() + offset, take);
            done += take;
            continue;
        }
        if (!m_block) m_block = std::make_unique<unsigned char[]>(kBlockBytes);
        const std::size_t want =
            std::size_t(std::min<std::int64_t>(std::int64_t(kBlockBytes), size() - at));
        m_blockAt = at;
        m_blockBytes = m_file.readAt(m_begin + at, m_block.get(), want);
        // The end of the file, or a read that failed: what follows is not there.
        if (m_blockBytes == 0) break;
    }
    return done;
}

std::size_t FileRange::read(void* out, std::size_t count) {
    const std::int64_t left = std::max<std::int64_t>(0, size() - m_position);
    const std::size_t want = std::size_t(std::min<std::int64_t>(left, std::int64_t(count)));
    // Reads as large as a block gain nothing from going through one.
    const std::size_t got = want >= kBlockBytes ? m_file.readAt(m_begin + m_position, out, want)
                                                : readAhead(static_cast<unsigned char*>(out), want);
    // The overlay is mapped into this read's buffer. For example, with the overlay at 4, position
    // 2 and 10 bytes read, out[2..5] are replaced.
    if (m_overlayAt >= 0) {
        auto* bytes = static_cast<unsigned char*>(out);
        for (std::int64_t i = 0; i < 4; ++i) {
            const std::int64_t at = m_overlayAt + i - m_position;
            if (at >= 0 && at < std::int64_t(got)) bytes[at] = m_overlay[i];
        }
    }
    m_position += std::int64_t(got);
    return got;
}

std::int64_t FileRange::seek(std::int64_t offset, int whence) {
    std::int64_t base = 0;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = m_position;
        break;
    case SEEK_END:
        base = size();
        break;
    default:
        return -1;
    }
    // Only a positive offset can overflow, since every base is at least 0.
    if ((offset > 0 && base > INT64_MAX - offset)) return -1;
    const std::int64_t target = base + offset;
    if (target < 0) return -1;
    // A seek to the current position, such as SEEK_CUR 0 to ask where reading is, keeps the block.
    if (target != m_position) m_blockBytes = 0;
    m_position = target; // past the end is allowed, as with lseek; reads there give nothing
    return m_position;
}

void FileRange::overlay32(std::int64_t offset, std::uint32_t value) {
    m_overlayAt = offset;
    // The value is stored low byte first: 0x11223344 gives 44 33 22 11.
    for (int i = 0; i < 4; ++i) m_overlay[i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace rondelia::audio
