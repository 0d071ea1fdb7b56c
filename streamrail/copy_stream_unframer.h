#pragma once

#include "copy_header_reader.h"
#include "stream_tail.h"
#include "tuple_walker.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zelq::streamrail {

// Turns a binary COPY stream, fed in blocks split anywhere, into the raw tuple stream: the
// tuples unchanged, without header and trailer. Output goes to the sink in writes of at least
// `block` bytes (the last one may be shorter). Framing faults are recorded and reported by
// finish(), after the whole stream was fed; from the first fault on nothing more is written.
class CopyStreamUnframer {
public:
    using Sink = std::function<void(const char* data, std::size_t size)>;

    // `expected_fields`: the field count of every tuple (< 0: any).
    CopyStreamUnframer(int expected_fields, std::size_t block, Sink sink);

    // Sink failures propagate from here.
    void feed(const char* data, std::size_t size);
    // Checks the end of the stream, writes what is left and returns the bytes written in all.
    // Throws StreamrailError (invalid value) for an incomplete or wrong header, a last pair of
    // bytes that is not the trailer, a wrong field count or length, a stream that ends inside
    // a tuple or bytes after the trailer.
    std::uint64_t finish();

    std::uint64_t written() const noexcept { return written_; }

private:
    std::size_t block_;
    Sink sink_;
    CopyHeaderReader header_;
    TupleWalker walker_;
    std::string out_;
    std::uint64_t written_ = 0;
    detail::StreamTail tail_;
    bool bytes_after_trailer_ = false;
};

}  // namespace zelq::streamrail
