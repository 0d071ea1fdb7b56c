/*
 * Keeps appended bytes in a string until an append would pass the memory limit, then copies them
 * into a temporary file and sends every later append there. Callers append, then rewind, then
 * read: rewind resets the memory read position and flushes and seeks the file, so the file path
 * reads with the stream's own position. close drops both stores and resets the counts, so the
 * buffer can be filled again.
 */
#include "spill_buffer.h"

#include "export_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zelq::bundlesave {

namespace {

// Appends the text of errno, so this must be built right after the failing C call, before anything
// else can change errno.
ExportError storage_error(const char* what) {
    return ExportError(std::string("临时存储失败: ") + what + ": " + std::strerror(errno));
}

}  // namespace

SpillBuffer::SpillBuffer(std::size_t memory_limit) : memory_limit_(memory_limit) {}

SpillBuffer::~SpillBuffer() = default;

void SpillBuffer::move_to_disk() {
    std::FILE* file = std::tmpfile();  // unlinked at once; removed by the system on close
    if (file == nullptr)
        throw storage_error("tmpfile");
    // Taken into file_ before the copy, so if the write throws the file is still owned and closed
    // with the buffer.
    file_.reset(file);
    if (!memory_.empty() && std::fwrite(memory_.data(), 1, memory_.size(), file) != memory_.size()) {
        throw storage_error("write");
    }
    // Swapping with an empty string frees the capacity; clear() would keep up to the memory limit
    // allocated.
    std::string().swap(memory_);
}

void SpillBuffer::append(const char* data, std::size_t size) {
    if (size == 0)
        return;
    // Example: limit 1000, 900 held, append 200 gives 1100 > 1000 and moves to disk; an append
    // reaching exactly 1000 stays in memory.
    if (!file_ && size_ + size > memory_limit_)
        move_to_disk();
    if (file_) {
        if (std::fwrite(data, 1, size, file_.get()) != size)
            throw storage_error("write");
    } else {
        memory_.append(data, size);
    }
    size_ += size;
}

void SpillBuffer::rewind() {
    read_position_ = 0;
    if (file_) {
        // The flush pushes buffered writes out before the stream turns from writing to reading.
        if (std::fflush(file_.get()) != 0 || std::fseek(file_.get(), 0, SEEK_SET) != 0) {
            throw storage_error("seek");
        }
    }
}

std::size_t SpillBuffer::read(char* out, std::size_t capacity) {
    if (file_) {
        const std::size_t got = std::fread(out, 1, capacity, file_.get());
        // A short count without a stream error is the end of the file, returned as is; 0 once at
        // the end.
        if (got < capacity && std::ferror(file_.get()))
            throw storage_error("read");
        return got;
    }
    // read_position_ only grows by what was copied, so it never passes memory_.size() and this
    // subtraction stays non-negative.
    const std::size_t got = std::min(capacity, memory_.size() - read_position_);
    std::memcpy(out, memory_.data() + read_position_, got);
    read_position_ += got;
    return got;
}

void SpillBuffer::close() {
    file_.reset();
    std::string().swap(memory_);
    size_ = 0;
    read_position_ = 0;
}

}  // namespace zelq::bundlesave
