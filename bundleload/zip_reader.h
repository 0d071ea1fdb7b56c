#pragma once

#include "import_errors.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelq {
class CancelGroup;
}

// Reading ZIP containers (export packages and the NPZ files inside them), Zip64 included, with
// zlib. Packages come from outside, so nothing is allocated or inflated by what a header claims:
// members are read block by block, never past their declared size, and the declared sizes,
// the member count and the data areas are checked when the archive is opened.
namespace zelq::bundleload {

constexpr std::uint64_t kMebibyte = 1024ull * 1024ull;
constexpr std::uint64_t kGibibyte = 1024ull * kMebibyte;

// Caps against hostile archives (ZIP bombs). An archive over any of them is refused at open.
struct ZipLimits {
    std::size_t max_members = 1'000'000;
    // Declared uncompressed size of one member.
    std::uint64_t max_member_size = 256 * kGibibyte;
    // Sum of the declared uncompressed sizes of all members.
    std::uint64_t max_total_size = 1024 * kGibibyte;
};

// One entry of the archive's central directory.
struct ZipMember {
    std::string name;  // as stored, "/" separating folders
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint32_t crc32 = 0;
    int method = 0;      // 0 stored, 8 Deflate
    unsigned flags = 0;  // general purpose bit flags
    unsigned version_made_by = 0;
    std::uint32_t external_attributes = 0;

    bool is_directory() const { return !name.empty() && name.back() == '/'; }
    bool is_encrypted() const { return (flags & 1u) != 0; }
    // A Unix symbolic link (made on Unix, file type S_IFLNK in the high attribute bits).
    bool is_symlink() const;
    // The text after the last "/" or "\".
    std::string base_name() const;
};

// The first member that the integrity test found damaged, and why.
struct DamagedMember {
    std::size_t index = 0;
    std::string name;
    std::string reason;
};

// Limit for reading one member whole into memory when the caller names none.
constexpr std::uint64_t kDefaultReadLimit = 4 * kGibibyte;

class ZipReader {
public:
    // Opens a ZIP file. Throws FileNotFoundError when nothing exists at the path and ZipError
    // when it is no ZIP archive or breaks the limits.
    static ZipReader open_file(const std::string& path, const ZipLimits& limits = {});
    // Opens a ZIP archive held in memory; the bytes must outlive the reader.
    static ZipReader open_buffer(std::string_view bytes, const ZipLimits& limits = {});
    // A temporary would be gone before the reader is used.
    static ZipReader open_buffer(std::string&& bytes, const ZipLimits& limits = {}) = delete;

    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    // Members in directory order.
    const std::vector<ZipMember>& members() const { return members_; }
    std::vector<std::string> names() const;
    // Index of the first member of that exact name.
    std::optional<std::size_t> find(std::string_view name) const;
    // Sum of the declared uncompressed sizes.
    std::uint64_t declared_total_size() const { return declared_total_; }

    // Reads every member in full and tests it; returns the first damaged one. Damaged: the
    // data does not match its CRC-32 or its declared size, the Deflate stream is broken, the
    // member is encrypted or uses another method, its name is unsafe (see is_safe_member_name),
    // it is a symbolic link, or its declared size is implausible (see implausible_size; such a
    // member is not inflated). Once `cancel_group` is cancelled it stops with CancelledError at
    // the next block it reads.
    std::optional<DamagedMember> test_integrity(const zelq::CancelGroup* cancel_group = nullptr);

    // The member's data whole. Throws ZipError when its declared size is above `max_size` or
    // its data is damaged.
    std::string read_member(std::size_t index, std::uint64_t max_size = kDefaultReadLimit);
    // Hands the member's data to `consumer` block by block; throws as read_member, possibly
    // after some blocks were handed over.
    void read_member(std::size_t index, const std::function<void(const char*, std::size_t)>& consumer,
                     std::uint64_t max_size = kDefaultReadLimit);

private:
    struct Handle;
    explicit ZipReader(std::unique_ptr<Handle> handle, const ZipLimits& limits);
    void load_directory(const ZipLimits& limits);
    void check_data_areas();

    std::unique_ptr<Handle> handle_;
    std::vector<ZipMember> members_;
    std::uint64_t declared_total_ = 0;
};

// A package member may not declare more than this many times its compressed size (a ZIP bomb):
// NPZ sample arrays and configuration documents stay far below it. Members declaring less than
// kSizeRatioFloor are not held to it.
constexpr std::uint64_t kMaxSizeRatio = 200;
constexpr std::uint64_t kSizeRatioFloor = kMebibyte;

// Why the member's declared size is implausible for its compressed size ("解压后大小异常: ..."),
// or nullopt. Only from the directory: nothing is inflated.
std::optional<std::string> implausible_size(const ZipMember& member);

// False for names that could leave an extraction directory or hide what they are: empty names,
// absolute paths ("/x", "\x", "C:x"), ".." parts (split at "/" and "\"), control characters
// and text that is not UTF-8.
bool is_safe_member_name(std::string_view name);

// The parts of a member name that stay below an extraction directory: split at "/" and "\",
// with empty, "." and ".." parts and a leading drive ("C:") dropped.
std::vector<std::string> member_path_parts(std::string_view name);

}  // namespace zelq::bundleload
