#pragma once

#include "copy_format.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zelq::streamrail::detail {

// The last two bytes of a COPY stream's body (after the header), where the trailer must be.
class StreamTail {
public:
    void note(const unsigned char* data, std::size_t size) noexcept {
        if (size >= 2) {
            last_[0] = data[size - 2];
            last_[1] = data[size - 1];
        } else if (size == 1) {
            last_[0] = last_[1];
            last_[1] = data[0];
        }
        body_bytes_ += size;
    }
    // The last two bytes (fewer when the body is shorter).
    std::string bytes() const {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(body_bytes_, 2));
        return std::string(reinterpret_cast<const char*>(last_) + (2 - size), size);
    }
    bool is_trailer() const { return bytes() == PGCOPY_TRAILER; }

private:
    unsigned char last_[2] = {};
    std::uint64_t body_bytes_ = 0;
};

}  // namespace zelq::streamrail::detail
