/*
 * Extracts a ZIP package into a directory in two passes. The first pass walks every member's name,
 * link flag and sizes, then compares the archive's declared total size with the free space, and
 * throws before anything is written. The second pass rebuilds each member's path from
 * `sanitized_member_path` under the absolute, normalized target root. It creates directories for
 * directory entries and streams file members to disk block by block. Cancellation is checked once
 * per member and again before each block is written.
 */
#include "package_extraction.h"

#include "import_errors.h"
#include "log_text.h"
#include "pq_connect.h"
#include "zip_reader.h"

#include <fstream>
#include <string>

namespace zelq::bundleload {

namespace fs = std::filesystem;

namespace {

// The reserve is subtracted with a floor of zero, so a reserve larger than the free space refuses
// every package that declares any bytes. Example: 100 MiB available with a 64 MiB reserve leaves
// 36 MiB usable, so a package declaring 40 MiB is refused.
void check_free_space(const ZipReader& archive, const fs::path& directory, std::uint64_t reserve_bytes) {
    const std::uint64_t declared = archive.declared_total_size();
    const std::uint64_t available = fs::space(directory).available;
    const std::uint64_t usable = available > reserve_bytes ? available - reserve_bytes : 0;
    if (declared > usable) {
        throw ZipError("解压空间不足: 需要 " + std::to_string(declared) + " 字节，可用 " + std::to_string(usable) +
                       " 字节");
    }
}

// The target is truncated, so a file already at that path is replaced. The decompressed blocks go
// straight to disk, so a member is never held whole in memory.
void write_member(ZipReader& archive, std::size_t index, const fs::path& target, const zelq::CancelGroup* cancel_group) {
    const ZipMember& member = archive.members()[index];
    fs::create_directories(target.parent_path());
    // The archive's own symlink members are refused earlier; this stops a link already present at
    // the target path from being written through.
    if (fs::is_symlink(fs::symlink_status(target)))
        throw ZipError("拒绝覆盖符号链接: " + member.name);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out)
        throw ZipError("无法写入文件: " + target.string());
    archive.read_member(
        index,
        [&](const char* data, std::size_t size) {
            zelq::throw_if_cancelled(cancel_group);
            out.write(data, static_cast<std::streamsize>(size));
            if (!out)
                throw ZipError("无法写入文件: " + target.string());
        },
        member.uncompressed_size);
    // Buffered bytes may only fail when they are flushed, so the stream state is checked again
    // after closing.
    out.close();
    if (!out)
        throw ZipError("无法写入文件: " + target.string());
}

}  // namespace

fs::path sanitized_member_path(std::string_view member_name) {
    fs::path result;
    for (const auto& part : member_path_parts(member_name))
        result /= part;
    return result;
}

std::size_t extract_package(const fs::path& package, const fs::path& directory, const zelq::CancelGroup* cancel_group,
                            std::uint64_t reserve_bytes) {
    ZipReader archive = ZipReader::open_file(package.string());
    // The validator's name rule: nothing is extracted from a package holding such a member.
    for (const auto& member : archive.members()) {
        if (!is_safe_member_name(member.name))
            throw ZipError("拒绝不安全的成员名称: " + printable_text(member.name));
        if (member.is_symlink())
            throw ZipError("拒绝符号链接成员: " + printable_text(member.name));
        if (auto reason = implausible_size(member))
            throw ZipError("拒绝解压成员 " + printable_text(member.name) + ": " + *reason);
    }
    // This runs only after every member has passed the checks above, so a refused package leaves
    // the directory untouched.
    check_free_space(archive, directory, reserve_bytes);

    const fs::path root = fs::absolute(directory).lexically_normal();
    for (std::size_t index = 0; index < archive.members().size(); ++index) {
        zelq::throw_if_cancelled(cancel_group);
        const ZipMember& member = archive.members()[index];
        const fs::path relative = sanitized_member_path(member.name);
        // A name from which nothing remains is skipped, but it still counts in the returned total.
        if (relative.empty())
            continue;
        // A trailing backslash also marks a directory entry, besides what the archive's own flag
        // reports.
        const bool is_directory = member.is_directory() || member.name.back() == '\\';
        if (is_directory) {
            fs::create_directories(root / relative);
        } else {
            write_member(archive, index, root / relative, cancel_group);
        }
    }
    // Counts every entry in the archive, including skipped names and directories, not only the
    // files written.
    return archive.members().size();
}

}  // namespace zelq::bundleload
