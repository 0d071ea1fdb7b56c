#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

// Extraction of a package into a private directory, member names made safe on the way.
namespace zelq {
class CancelGroup;
}

namespace zelq::bundleload {

// The path below the target directory at which a member named `member_name` is written
// (see member_path_parts); empty when nothing remains of the name.
std::filesystem::path sanitized_member_path(std::string_view member_name);

// Extracts every member of the ZIP file `package` below `directory`, which must exist.
// Refuses (ZipError) symbolic-link members, damaged members, and packages whose declared
// size exceeds the free space of `directory` less `reserve_bytes`. Nothing is ever written
// outside `directory`. Returns the number of members in the archive's directory. Throws
// CancelledError once `cancel_group` is cancelled (checked for every block written).
std::size_t extract_package(const std::filesystem::path& package, const std::filesystem::path& directory,
                            const zelq::CancelGroup* cancel_group = nullptr,
                            std::uint64_t reserve_bytes = 64ULL * 1024 * 1024);

}  // namespace zelq::bundleload
