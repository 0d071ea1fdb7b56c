/*
 * Reads members of a ZIP archive through an ArchiveSource, either a file or a memory buffer.
 * Opening finds the central directory. The constructor then runs load_directory, which applies the
 * limits and collects the members with their local header offsets. After that, check_data_areas
 * resolves each member's data offset and refuses data areas that run past the directory or
 * overlap. read_member checks the member, then streams stored or inflated blocks through a sink
 * that counts bytes and computes a CRC-32, and compares both with the directory afterwards.
 * test_integrity runs the name, symlink and size-ratio checks plus a full read per member and
 * returns the first failure.
 */
#include "zip_reader.h"

#include "log_text.h"
#include "pq_connect.h"
#include "zip_directory.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace zelq::bundleload {

namespace {

using zip_format::ArchiveSource;
using BlockSink = std::function<void(const char*, std::size_t)>;

// Both copy loops read and hand on at most this many bytes at once, so memory per read stays fixed
// whatever sizes the headers declare.
constexpr std::size_t kReadBlock = 64 * 1024;

std::string bytes_text(std::uint64_t value) {
    return std::to_string(value) + " 字节";
}

ZipError damaged_data(const ZipMember& member) {
    return ZipError("ZIP成员数据已损坏，无法解压: " + member.name);
}

// Reads exactly compressed_size bytes from `position`, for example 150 KiB as 64, 64 and 22 KiB
// blocks. A short read, at the end of the source or on an error, throws. A zero size never calls
// the sink.
void copy_stored(ArchiveSource& source, const ZipMember& member, std::uint64_t position, const BlockSink& sink) {
    std::vector<char> block(kReadBlock);
    for (std::uint64_t left = member.compressed_size; left > 0;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        if (source.read_at(position, block.data(), count) != count)
            throw damaged_data(member);
        sink(block.data(), count);
        position += count;
        left -= count;
    }
}

// Owns the z_stream so inflateEnd runs on every exit, including a throw. The negative window bits
// select raw Deflate without a zlib header. Copying is deleted because two copies would end the
// same stream twice.
struct InflateStream {
    z_stream stream{};
    explicit InflateStream(const ZipMember& member) {
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            throw ZipError("无法初始化解压: " + member.name);
    }
    ~InflateStream() { inflateEnd(&stream); }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
};

// Stops at the declared uncompressed size even when the Deflate stream goes on.
void copy_inflated(ArchiveSource& source, const ZipMember& member, std::uint64_t position, const BlockSink& sink) {
    // Declared sizes cap the output, not the input. Trailing compressed bytes are left unread once
    // output_left reaches 0. If the stream ends early, the loop breaks with output_left above 0,
    // and read_member reports the shortfall by comparing totals.
    InflateStream inflater(member);
    z_stream& stream = inflater.stream;
    std::vector<char> input(kReadBlock);
    std::vector<char> output(kReadBlock);
    std::uint64_t compressed_left = member.compressed_size;
    std::uint64_t output_left = member.uncompressed_size;
    while (output_left > 0) {
        // The input is refilled only once zlib has consumed all of it. When the output buffer
        // fills first, zlib keeps unread input that a refill would overwrite.
        if (stream.avail_in == 0 && compressed_left > 0) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(compressed_left, input.size()));
            if (source.read_at(position, input.data(), count) != count)
                throw damaged_data(member);
            position += count;
            compressed_left -= count;
            stream.next_in = reinterpret_cast<Bytef*>(input.data());
            stream.avail_in = static_cast<uInt>(count);
        }
        // avail_out never exceeds what is still declared: with 10 bytes left, inflate may produce
        // at most 10 more, even if the stream holds more.
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(output_left, output.size()));
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = static_cast<uInt>(room);
        const int status = inflate(&stream, Z_NO_FLUSH);
        // The bytes produced by this call, for example 65536 room with 1000 still free gives
        // 64536.
        const std::size_t count = room - stream.avail_out;
        if (count > 0) {
            output_left -= count;
            sink(output.data(), count);
        }
        if (status == Z_STREAM_END)
            break;
        // Z_BUF_ERROR: the compressed data ran out before the stream's end.
        if (status != Z_OK)
            throw damaged_data(member);
    }
}

}  // namespace

// local_header_offsets and data_offsets are index-aligned with members_. load_directory fills the
// first, and check_data_areas fills the second.
struct ZipReader::Handle {
    std::unique_ptr<ArchiveSource> source;
    zip_format::CentralDirectory directory;
    std::vector<std::uint64_t> local_header_offsets;
    // Empty for members whose local header is missing or disagrees with the directory.
    std::vector<std::optional<std::uint64_t>> data_offsets;
};

// The host system is the high byte of version_made_by, and the Unix mode is in the upper 16
// attribute bits. For example, attributes 0xA1FF0000 give mode 0120777, and masking with 0170000
// leaves 0120000.
bool ZipMember::is_symlink() const {
    constexpr unsigned kHostUnix = 3;
    constexpr std::uint32_t kFileTypeMask = 0170000;
    constexpr std::uint32_t kSymbolicLink = 0120000;
    return (version_made_by >> 8) == kHostUnix && ((external_attributes >> 16) & kFileTypeMask) == kSymbolicLink;
}

// Splits at either separator, so "a/b\\c.npy" gives "c.npy". A name ending in a separator gives an
// empty string.
std::string ZipMember::base_name() const {
    const auto slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// exists() with an error_code returns false on a filesystem error, so that case is also reported
// as not found. A null file_source, meaning unreadable or no regular file, falls into the same
// ZipError as non-ZIP data.
ZipReader ZipReader::open_file(const std::string& path, const ZipLimits& limits) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        throw FileNotFoundError("文件不存在: " + path);
    }
    auto handle = std::make_unique<Handle>();
    handle->source = zip_format::file_source(path);
    const auto directory = handle->source ? zip_format::locate_central_directory(*handle->source) : std::nullopt;
    if (!directory) {
        throw ZipError("文件不是ZIP格式或其目录区已损坏");
    }
    handle->directory = *directory;
    return ZipReader(std::move(handle), limits);
}

// Unlike open_file there is no existence check. The source keeps a view of `bytes`, not a copy.
ZipReader ZipReader::open_buffer(std::string_view bytes, const ZipLimits& limits) {
    auto handle = std::make_unique<Handle>();
    handle->source = zip_format::buffer_source(bytes);
    const auto directory = zip_format::locate_central_directory(*handle->source);
    if (!directory) {
        throw ZipError("数据不是ZIP格式或其目录区已损坏");
    }
    handle->directory = *directory;
    return ZipReader(std::move(handle), limits);
}

// Order matters here. check_data_areas indexes the offsets that load_directory collects. Either
// step throwing means no reader is returned.
ZipReader::ZipReader(std::unique_ptr<Handle> handle, const ZipLimits& limits) : handle_(std::move(handle)) {
    load_directory(limits);
    check_data_areas();
}

ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

void ZipReader::load_directory(const ZipLimits& limits) {
    const zip_format::CentralDirectory& directory = handle_->directory;
    // The count is checked before any entry is read, so a forged count fails before any work.
    if (directory.entries > limits.max_members) {
        throw ZipError("ZIP成员数超出上限: " + std::to_string(directory.entries) + " > " +
                       std::to_string(limits.max_members));
    }
    // Every entry takes at least 46 bytes of the directory.
    const auto expected = static_cast<std::size_t>(std::min<std::uint64_t>(directory.entries, directory.size / 46));
    members_.reserve(expected);
    handle_->local_header_offsets.reserve(expected);
    zip_format::DirectoryReader reader(*handle_->source, directory);
    for (std::uint64_t entry_index = 0; entry_index < directory.entries; ++entry_index) {
        // next() throws when the directory ends early, so every counted entry must actually be
        // present.
        zip_format::DirectoryEntry entry = reader.next();
        ZipMember& member = entry.member;
        if (member.uncompressed_size > limits.max_member_size) {
            throw ZipError("ZIP成员声明大小超出上限: " + member.name + " (" + bytes_text(member.uncompressed_size) +
                           " > " + bytes_text(limits.max_member_size) + ")");
        }
        // Written as a subtraction so the sum cannot overflow. For example, with a limit of 100,
        // 70 declared so far and a member of 40, 40 > 30 throws. The min keeps the right side from
        // wrapping.
        if (member.uncompressed_size > limits.max_total_size - std::min(declared_total_, limits.max_total_size)) {
            throw ZipError("ZIP成员声明总大小超出上限: > " + bytes_text(limits.max_total_size));
        }
        declared_total_ += member.uncompressed_size;
        handle_->local_header_offsets.push_back(entry.local_header_offset);
        members_.push_back(std::move(member));
    }
}

// Members whose compressed data overlap are the trick of the overlapping-entry ZIP bomb; a
// writer never produces them. Nor data that runs into the central directory or past the file.
void ZipReader::check_data_areas() {
    struct Area {
        std::uint64_t start;
        std::uint64_t length;
        std::size_t index;
    };
    std::vector<Area> areas;
    areas.reserve(members_.size());
    // Data must end at or before the first central directory entry, both offsets being absolute in
    // the source.
    const std::uint64_t data_end = handle_->directory.offset;
    handle_->data_offsets.reserve(members_.size());
    for (std::size_t index = 0; index < members_.size(); ++index) {
        const ZipMember& member = members_[index];
        // Members whose local header cannot be read are reported by the integrity test and
        // refused when read.
        const auto start =
            zip_format::member_data_offset(*handle_->source, member, handle_->local_header_offsets[index]);
        // An empty offset is pushed too, so data_offsets stays index-aligned with members_.
        handle_->data_offsets.push_back(start);
        if (!start) {
            continue;
        }
        // The subtraction form avoids overflowing start plus size. For example, with data_end 1000
        // and start 900, a size of 150 exceeds the 100 left and throws.
        if (*start > data_end || member.compressed_size > data_end - *start) {
            throw ZipError("ZIP成员数据区超出文件范围: " + member.name);
        }
        areas.push_back({*start, member.compressed_size, index});
    }
    // After sorting by start, any overlap shows between neighbours. The sum below cannot overflow,
    // since each area ends at or before data_end.
    std::sort(areas.begin(), areas.end(), [](const Area& a, const Area& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < areas.size(); ++i) {
        const Area& before = areas[i - 1];
        // For example, a previous area [100, 150) and a next start of 120 overlap.
        if (areas[i].start < before.start + before.length || (areas[i].start == before.start && before.length > 0)) {
            throw ZipError("ZIP成员数据区重叠: " + members_[areas[i].index].name);
        }
    }
}

std::vector<std::string> ZipReader::names() const {
    std::vector<std::string> result;
    result.reserve(members_.size());
    for (const auto& member : members_) {
        result.push_back(member.name);
    }
    return result;
}

// A linear scan that returns the first match, so later members with a duplicate name are never
// found by name.
std::optional<std::size_t> ZipReader::find(std::string_view name) const {
    for (std::size_t index = 0; index < members_.size(); ++index) {
        if (members_[index].name == name) {
            return index;
        }
    }
    return std::nullopt;
}

void ZipReader::read_member(std::size_t index, const std::function<void(const char*, std::size_t)>& consumer,
                            std::uint64_t max_size) {
    const ZipMember& member = members_.at(index);
    // The declared size is refused before anything is read. The copy loops then keep the actual
    // output within that size.
    if (member.uncompressed_size > max_size) {
        throw ZipError("ZIP成员过大: " + member.name + " (" + bytes_text(member.uncompressed_size) + " > " +
                       bytes_text(max_size) + ")");
    }
    if (member.is_encrypted()) {
        throw ZipError("ZIP成员已加密: " + member.name);
    }
    // Only stored (0) and Deflate (Z_DEFLATED, 8) members are read.
    if (member.method != 0 && member.method != Z_DEFLATED) {
        throw ZipError("不支持的压缩方法 " + std::to_string(member.method) + ": " + member.name);
    }
    // copy_stored copies compressed_size bytes, while the total is compared with
    // uncompressed_size, so the two must agree.
    if (member.method == 0 && member.compressed_size != member.uncompressed_size) {
        throw ZipError("ZIP成员大小不一致: " + member.name);
    }
    const std::optional<std::uint64_t> data_offset = handle_->data_offsets.at(index);
    // Empty when check_data_areas found the local header missing or disagreeing with the
    // directory.
    if (!data_offset) {
        throw ZipError("ZIP成员头已损坏: " + member.name);
    }
    uLong checksum = crc32(0L, Z_NULL, 0);
    std::uint64_t total = 0;
    // Every block is counted and added to the CRC before the consumer sees it. An empty consumer
    // just checks the data.
    const BlockSink sink = [&](const char* data, std::size_t count) {
        total += count;
        checksum = crc32(checksum, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(count));
        if (consumer) {
            consumer(data, count);
        }
    };
    if (member.method == 0) {
        copy_stored(*handle_->source, member, *data_offset, sink);
    } else {
        copy_inflated(*handle_->source, member, *data_offset, sink);
    }
    // This catches a Deflate stream that ended before the declared size.
    if (total != member.uncompressed_size) {
        throw ZipError("ZIP成员数据不完整: " + member.name + " (实际 " + bytes_text(total) + ", 声明 " +
                       bytes_text(member.uncompressed_size) + ")");
    }
    // The cast is needed because uLong may be wider than 32 bits, while the stored CRC is 32 bits.
    if (static_cast<std::uint32_t>(checksum) != member.crc32) {
        throw ZipError("ZIP成员CRC-32校验失败: " + member.name);
    }
}

std::string ZipReader::read_member(std::size_t index, std::uint64_t max_size) {
    const ZipMember& member = members_.at(index);
    if (member.uncompressed_size > max_size) {
        throw ZipError("ZIP成员过大: " + member.name + " (" + bytes_text(member.uncompressed_size) + " > " +
                       bytes_text(max_size) + ")");
    }
    std::string data;
    // Grown by the data that arrives, not by the declared size.
    data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(member.uncompressed_size, 64 * kMebibyte)));
    read_member(
        index, [&data](const char* bytes, std::size_t count) { data.append(bytes, count); }, max_size);
    return data;
}

namespace {

// A reader error text without the ": <member name>" that it carries.
std::string reason_without_name(std::string text, const std::string& name) {
    // Only the first occurrence is removed. For example, "X: a.npy (1 > 0)" with the name "a.npy"
    // becomes "X (1 > 0)".
    const std::string part = ": " + name;
    const std::size_t at = text.find(part);
    if (at != std::string::npos)
        text.erase(at, part.size());
    return text;
}

}  // namespace

std::optional<DamagedMember> ZipReader::test_integrity(const zelq::CancelGroup* cancel_group) {
    // Called for every block read, so a cancellation stops a long inflate midway. CancelledError
    // is no ZipError, so the catch below lets it through.
    const auto stop_when_cancelled = [cancel_group](const char*, std::size_t) {
        zelq::throw_if_cancelled(cancel_group);
    };
    for (std::size_t index = 0; index < members_.size(); ++index) {
        zelq::throw_if_cancelled(cancel_group);
        const ZipMember& member = members_[index];
        // The name, symlink and size-ratio checks need only the directory. A member failing them
        // is reported without inflating anything.
        if (!is_safe_member_name(member.name)) {
            return DamagedMember{index, member.name, "不安全的成员名称"};
        }
        if (member.is_symlink()) {
            return DamagedMember{index, member.name, "成员是符号链接"};
        }
        if (auto reason = implausible_size(member)) {
            return DamagedMember{index, member.name, *reason};
        }
        try {
            // UINT64_MAX means the size limit never refuses here. Only the data checks in
            // read_member can fail.
            read_member(index, stop_when_cancelled, UINT64_MAX);
        } catch (const ZipError& error) {
            return DamagedMember{index, member.name, reason_without_name(error.what(), member.name)};
        }
    }
    return std::nullopt;
}

// Integer division decides the ratio. For example, 300 MiB over 1 MiB gives 300 ≥ 200, which is
// implausible, while 150 MiB over 1 MiB passes. A zero compressed size at or above the floor is
// always implausible.
std::optional<std::string> implausible_size(const ZipMember& member) {
    if (member.uncompressed_size < kSizeRatioFloor)
        return std::nullopt;
    if (member.compressed_size > 0 && member.uncompressed_size / member.compressed_size < kMaxSizeRatio)
        return std::nullopt;
    return "解压后大小异常: 声明 " + bytes_text(member.uncompressed_size) + ", 压缩数据 " +
           bytes_text(member.compressed_size) + " (超过 " + std::to_string(kMaxSizeRatio) + ":1)";
}

bool is_safe_member_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') {
        return false;
    }
    // A drive prefix such as "C:" or "c:" is refused even without a following separator.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        return false;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass this check and are judged by is_utf8.
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    if (!is_utf8(name)) {
        return false;
    }
    std::size_t start = 0;
    // The loop runs while start <= size so that the part after a final separator is visited too.
    // Only a whole ".." part is refused, so "a..b" passes.
    while (start <= name.size()) {
        const std::size_t end = name.find_first_of("/\\", start);
        const std::string_view part =
            name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part == "..") {
            return false;
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return true;
}

std::vector<std::string> member_path_parts(std::string_view name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    bool first = true;
    while (start <= name.size()) {
        const std::size_t end = name.find_first_of("/\\", start);
        std::string_view part =
            name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // The drive is stripped only from the first part. For example, "C:x/../y" gives ["x",
        // "y"]. A ".." part is dropped, not resolved, so "a/../b" gives ["a", "b"].
        if (first && part.size() >= 2 && part[1] == ':' &&
            ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'))) {
            part.remove_prefix(2);
        }
        first = false;
        if (!part.empty() && part != "." && part != "..") {
            parts.emplace_back(part);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return parts;
}

}  // namespace zelq::bundleload
