#pragma once

#include "file_handles.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace zelq::bundlesave {

// Temporary byte storage: held in memory up to `memory_limit` bytes; when more arrives, the
// content moves to an anonymous temporary file that disappears when the storage is closed or
// destroyed. Written once, rewound, then read from the start.
class SpillBuffer {
public:
    static constexpr std::size_t default_memory_limit = 524288000;  // 500 MiB

    explicit SpillBuffer(std::size_t memory_limit = default_memory_limit);
    ~SpillBuffer();
    SpillBuffer(const SpillBuffer&) = delete;
    SpillBuffer& operator=(const SpillBuffer&) = delete;

    // Throws ExportError when the storage cannot grow.
    void append(const char* data, std::size_t size);
    // Sets the read position to the start.
    void rewind();
    // Copies up to `capacity` bytes from the read position; 0 at the end.
    std::size_t read(char* out, std::size_t capacity);
    // Releases memory and the disk file.
    void close();

    std::size_t size() const { return size_; }
    bool on_disk() const { return file_ != nullptr; }

private:
    void move_to_disk();

    std::size_t memory_limit_;
    std::size_t size_ = 0;
    std::size_t read_position_ = 0;
    std::string memory_;
    zelq::FilePtr file_;
};

}  // namespace zelq::bundlesave
