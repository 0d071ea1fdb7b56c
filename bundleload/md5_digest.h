#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelq {
class CancelGroup;
}

namespace zelq::bundleload {

// MD5 (RFC 1321), fed in pieces; used for the package's file digest.
class Md5Digest {
public:
    Md5Digest();
    void update(const void* data, std::size_t length);
    void update(std::string_view text) { update(text.data(), text.size()); }
    // 32 lower-case hexadecimal digits; the digest cannot be fed afterwards.
    std::string hex_digest();

private:
    void transform(const unsigned char* block);

    std::array<std::uint32_t, 4> state_;
    std::uint64_t length_ = 0;  // bytes fed
    std::array<unsigned char, 64> buffer_{};
    std::size_t buffered_ = 0;
};

// The digest of a file, read in blocks of 8192 bytes. Throws ImportError when the file cannot
// be read, CancelledError once `cancel_group` is cancelled.
std::string md5_of_file(const std::string& path, const zelq::CancelGroup* cancel_group = nullptr);

}  // namespace zelq::bundleload
