/*
 * Strips the framing from a binary COPY stream. Each block goes first to the header reader, and
 * the remainder is noted in the tail tracker and walked tuple by tuple into out_. out_ is handed
 * to the sink whenever it reaches the block size. finish checks the header, the last two bytes,
 * the walker's state and any bytes after the trailer, then flushes the remainder. A fault stops
 * further sink writes but not the tracking of the stream's end.
 */
#include "copy_stream_unframer.h"

#include "copy_format.h"
#include "messages.h"
#include "streamrail_error.h"

#include <algorithm>
#include <utility>

namespace zelq::streamrail {

CopyStreamUnframer::CopyStreamUnframer(int expected_fields, std::size_t block, Sink sink)
    : block_(std::max<std::size_t>(block, 1)), sink_(std::move(sink)), walker_(expected_fields, true) {
    // One walk can overshoot the block size, hence the 64 KiB slack; the reservation is capped at
    // 64 MiB however large `block` is.
    out_.reserve(std::min<std::size_t>(block_, std::size_t{64} << 20) + 64 * 1024);
}

void CopyStreamUnframer::feed(const char* data, std::size_t size) {
    auto bytes = reinterpret_cast<const unsigned char*>(data);
    if (!header_.done() && !header_.consume_front(bytes, size)) {
        return;
    }
    // Every body byte is noted, even after a fault, so finish judges the stream's real last two
    // bytes.
    tail_.note(bytes, size);
    if (walker_.failed() || bytes_after_trailer_) {
        return;
    }
    if (walker_.trailer_seen()) {
        bytes_after_trailer_ = bytes_after_trailer_ || size > 0;
        return;
    }
    const std::size_t used = walker_.walk(bytes, size, &out_);
    // The walker stops at the trailer; any unused bytes in the same block lie after it.
    if (walker_.trailer_seen() && used < size) {
        bytes_after_trailer_ = true;
    }
    if (!walker_.failed() && !bytes_after_trailer_ && out_.size() >= block_) {
        sink_(out_.data(), out_.size());
        written_ += out_.size();
        out_.clear();
    }
}

std::uint64_t CopyStreamUnframer::finish() {
    if (!header_.done()) {
        throw StreamrailError(ErrorKind::invalid_value, header_.incomplete_message());
    }
    const std::string tail = tail_.bytes();
    // Checked before the walker's own fault, so a stream cut short or padded reports its wrong
    // ending first.
    if (tail != PGCOPY_TRAILER) {
        throw StreamrailError(ErrorKind::invalid_value, std::string(messages::BAD_TRAILER) + bytes_literal(tail));
    }
    if (walker_.failed()) {
        throw StreamrailError(ErrorKind::invalid_value, walker_.failure());
    }
    if (!walker_.trailer_seen()) {
        throw StreamrailError(ErrorKind::invalid_value, std::string(messages::TUPLE_TRUNCATED));
    }
    if (bytes_after_trailer_) {
        throw StreamrailError(ErrorKind::invalid_value, std::string(messages::BAD_TRAILER) + bytes_literal(tail));
    }
    if (!out_.empty()) {
        sink_(out_.data(), out_.size());
        written_ += out_.size();
        out_.clear();
    }
    return written_;
}

}  // namespace zelq::streamrail
