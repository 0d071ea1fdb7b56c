/*
 * Converts between fixed-width integers or IEEE floats and their byte images in a buffer, going
 * through memcpy so any byte address works without alignment or aliasing trouble. Big-endian forms
 * swap with the compiler's bswap builtins; little-endian forms copy unchanged, which the #error
 * guard makes correct by refusing any other target.
 */
#pragma once

#include <cstdint>
#include <cstring>

// Fixed-width big-endian (COPY BINARY) and little-endian (ZIP, NPY) loads and stores at any
// alignment.
namespace zelq {

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the NPY writers and readers use '<f8' columns straight from memory: a little-endian machine is required"
#endif

inline std::uint16_t load_be16(const unsigned char* p) noexcept {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    // Example: bytes 12 34 load as 0x3412 on this machine and swap to 0x1234.
    return __builtin_bswap16(v);
}
inline std::uint32_t load_be32(const unsigned char* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}
inline std::uint64_t load_be64(const unsigned char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}
inline std::int16_t load_be_i16(const unsigned char* p) noexcept {
    // The unsigned result is cast, so 0xFFFF gives -1 under two's-complement wrapping.
    return static_cast<std::int16_t>(load_be16(p));
}
inline std::int32_t load_be_i32(const unsigned char* p) noexcept {
    return static_cast<std::int32_t>(load_be32(p));
}
inline double load_be_f64(const unsigned char* p) noexcept {
    // The swapped bits are copied into the double unchanged, so NaN payloads and -0.0 keep their
    // exact bits.
    const std::uint64_t bits = load_be64(p);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}
inline float load_be_f32(const unsigned char* p) noexcept {
    const std::uint32_t bits = load_be32(p);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

inline void store_be16(unsigned char* p, std::uint16_t v) noexcept {
    // Swapping first puts the most significant byte at p[0].
    v = __builtin_bswap16(v);
    std::memcpy(p, &v, 2);
}
inline void store_be32(unsigned char* p, std::uint32_t v) noexcept {
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}
inline void store_be64(unsigned char* p, std::uint64_t v) noexcept {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}
inline void store_be_f32(unsigned char* p, float v) noexcept {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    store_be32(p, bits);
}
inline void store_be_f64(unsigned char* p, double v) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    store_be64(p, bits);
}

inline std::uint16_t load_le16(const unsigned char* p) noexcept {
    std::uint16_t v;
    // No swap: memory order already is little-endian on every machine this header compiles for.
    std::memcpy(&v, p, 2);
    return v;
}
inline std::uint32_t load_le32(const unsigned char* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline std::uint64_t load_le64(const unsigned char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline std::uint16_t load_le16(const char* p) noexcept {
    // These char overloads serve buffers held as char, such as std::string contents.
    return load_le16(reinterpret_cast<const unsigned char*>(p));
}
inline std::uint32_t load_le32(const char* p) noexcept {
    return load_le32(reinterpret_cast<const unsigned char*>(p));
}
inline std::uint64_t load_le64(const char* p) noexcept {
    return load_le64(reinterpret_cast<const unsigned char*>(p));
}

inline void store_le16(unsigned char* p, std::uint16_t v) noexcept {
    std::memcpy(p, &v, 2);
}
inline void store_le32(unsigned char* p, std::uint32_t v) noexcept {
    std::memcpy(p, &v, 4);
}
inline void store_le64(unsigned char* p, std::uint64_t v) noexcept {
    std::memcpy(p, &v, 8);
}

}  // namespace zelq
