/*
 * Checks a binary COPY header fed in pieces split anywhere. The 19 fixed bytes are gathered in
 * fixed_ and the signature is compared as its bytes arrive. The extension length is then read, and
 * that many following bytes are skipped. consume reports how many bytes were header, so the caller
 * hands the rest on as body.
 */
#include "copy_header_reader.h"

#include "byte_order.h"
#include "copy_format.h"
#include "messages.h"

#include <algorithm>
#include <cstring>

namespace zelq::streamrail {

std::size_t CopyHeaderReader::consume(const unsigned char* data, std::size_t size) {
    if (done_ || failed()) {
        return 0;
    }
    std::size_t used = 0;
    if (have_ < sizeof(fixed_)) {
        const std::size_t take = std::min(size, sizeof(fixed_) - have_);
        std::memcpy(fixed_ + have_, data, take);
        // Compares only the signature positions this block newly fills, so a wrong byte fails in
        // the block that brings it rather than after all 19 bytes.
        const std::size_t signature_end = std::min(have_ + take, PGCOPY_SIGNATURE.size());
        if (have_ < signature_end &&
            std::memcmp(fixed_ + have_, PGCOPY_SIGNATURE.data() + have_, signature_end - have_) != 0) {
            failure_ = std::string(messages::NOT_BINARY);
            return 0;
        }
        have_ += take;
        used = take;
        if (have_ < sizeof(fixed_)) {
            return used;
        }
        // Bytes 15..18 follow the 11-byte signature and the 4-byte flags word; a negative length
        // fails and done_ stays false.
        const std::int32_t extension = load_be_i32(fixed_ + 15);
        if (extension < 0) {
            failure_ = std::string(messages::HEADER_EXTENSION_INVALID) + std::to_string(extension);
            return used;
        }
        extension_left_ = static_cast<std::uint64_t>(extension);
    }
    // The extension may span several later blocks, and extension_left_ carries what remains. With
    // a zero-length extension the header is done as soon as the 19th byte arrives.
    const std::uint64_t skip = std::min<std::uint64_t>(extension_left_, size - used);
    extension_left_ -= skip;
    used += static_cast<std::size_t>(skip);
    done_ = extension_left_ == 0;
    return used;
}

std::string CopyHeaderReader::incomplete_message() const {
    return failed() ? failure_ : std::string(messages::HEADER_TRUNCATED);
}

}  // namespace zelq::streamrail
