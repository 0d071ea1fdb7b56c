#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelq::streamrail {

// Reads the header of a binary COPY stream (signature, flags, extension length and the
// extension area) from blocks split anywhere. The flags word is not examined.
class CopyHeaderReader {
public:
    // Consumes header bytes from the front of `data` and returns how many; 0 once done or failed.
    std::size_t consume(const unsigned char* data, std::size_t size);

    // Consumes the header bytes at the front of [data, data + size), advancing both; true once
    // the header is complete, so the rest is body.
    bool consume_front(const unsigned char*& data, std::size_t& size) {
        const std::size_t used = consume(data, size);
        data += used;
        size -= used;
        return done_;
    }

    bool done() const noexcept { return done_; }
    bool failed() const noexcept { return !failure_.empty(); }
    const std::string& failure() const noexcept { return failure_; }
    // The message for a stream that ended before the header was complete.
    std::string incomplete_message() const;

private:
    unsigned char fixed_[19] = {};
    std::size_t have_ = 0;
    std::uint64_t extension_left_ = 0;
    bool done_ = false;
    std::string failure_;
};

}  // namespace zelq::streamrail
