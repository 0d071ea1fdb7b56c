#pragma once

#include <cstddef>
#include <cstdint>

// Record signatures and fixed sizes of the ZIP format (with its Zip64 records), for the
// package writer and the package reader.
namespace zelq::zip_format {

inline constexpr std::uint32_t LOCAL_HEADER_SIGNATURE = 0x04034b50;
inline constexpr std::uint32_t DIRECTORY_ENTRY_SIGNATURE = 0x02014b50;
inline constexpr std::uint32_t END_RECORD_SIGNATURE = 0x06054b50;
inline constexpr std::uint32_t ZIP64_END_RECORD_SIGNATURE = 0x06064b50;
inline constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;

inline constexpr std::size_t LOCAL_HEADER_SIZE = 30;
inline constexpr std::size_t DIRECTORY_ENTRY_SIZE = 46;
inline constexpr std::size_t END_RECORD_SIZE = 22;
inline constexpr std::size_t ZIP64_END_RECORD_SIZE = 56;
inline constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;

inline constexpr std::uint16_t ZIP64_EXTRA_ID = 0x0001;
inline constexpr std::uint32_t MARKER32 = 0xFFFFFFFFu;
inline constexpr std::uint16_t MARKER16 = 0xFFFFu;
inline constexpr unsigned DATA_DESCRIPTOR_FLAG = 1u << 3;

}  // namespace zelq::zip_format
