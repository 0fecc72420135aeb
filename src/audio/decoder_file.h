#pragma once
// The file under a decoder: positioned reads on one descriptor, and a byte range of it
// that a decoding library sees as a whole file (the MPEG stream inside a WAV file).
// Positioned reads keep no shared offset, so the sniffing code and the decoder never
// disturb each other.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rondelia::audio {

class InputFile {
public:
    InputFile() = default;
    explicit InputFile(int fd); // takes ownership
    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    std::int64_t size() const { return m_size; }

    // Reads up to `count` bytes at `offset`: fewer only at the end of the file or on a
    // read error. Returns the bytes read.
    std::size_t readAt(std::int64_t offset, void* out, std::size_t count) const;
    // Whether a read has failed (not ended) since the last clearFailure().
    bool readFailed() const { return m_failed; }
    void clearFailure() const { m_failed = false; }

private:
    int m_fd = -1;
    std::int64_t m_size = 0;
    mutable bool m_failed = false; // one thread at a time reads, as the decoder above it
};

// A window [begin, end) of a file with a read position of its own, in the form that the
// read/seek callbacks of libsndfile and libmpg123 expect.
//
// Small reads are served from a block read ahead: libmpg123 asks for one MPEG frame (a few
// hundred bytes) at a time, and a system call for each was a large share of the cost of
// playing MP3 carts. A seek that moves drops the block, so that a lap read again after a
// rewind, or a decoder told to go back, sees the file as it is now on disk.
class FileRange {
public:
    FileRange(InputFile file, std::int64_t begin, std::int64_t end);

    std::int64_t size() const { return m_end - m_begin; }
    const InputFile& file() const { return m_file; }
    std::int64_t begin() const { return m_begin; }
    std::int64_t end() const { return m_end; }
    std::int64_t tell() const { return m_position; }
    std::size_t read(void* out, std::size_t count);
    bool readFailed() const { return m_file.readFailed(); }
    // lseek semantics (SEEK_SET, SEEK_CUR, SEEK_END); returns the new position or -1.
    std::int64_t seek(std::int64_t offset, int whence);

    // Reads of the four bytes at `offset` (in the range) give `value`, little-endian,
    // instead of what the file holds there: a header field corrected without writing.
    void overlay32(std::int64_t offset, std::uint32_t value);

private:
    static constexpr std::size_t kBlockBytes = 32 * 1024;

    std::size_t readAhead(unsigned char* out, std::size_t count);

    InputFile m_file;
    std::int64_t m_begin;
    std::int64_t m_end;
    std::int64_t m_position = 0;
    // The block read ahead: bytes [m_blockAt, m_blockAt + m_blockBytes) of the range. Made at
    // the first small read, so that streams that never play cost no memory for it.
    std::unique_ptr<unsigned char[]> m_block;
    std::int64_t m_blockAt = 0;
    std::size_t m_blockBytes = 0;
    std::int64_t m_overlayAt = -1;
    unsigned char m_overlay[4] = {};
};

} // namespace rondelia::audio
