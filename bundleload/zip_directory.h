#pragma once

#include "zip_reader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The ZIP structures ZipReader walks, parsed by hand: the end of central directory record, the
// Zip64 locator and end record, central directory entries with their Zip64 extra field (0x0001)
// and local file headers. Every offset handed out is absolute in the source, so it already
// includes bytes in front of the archive (a self-extracting stub).
namespace zelq::bundleload::zip_format {

// Random-access bytes of an archive: a file or a memory buffer.
class ArchiveSource {
public:
    virtual ~ArchiveSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads up to `count` bytes at `offset`; fewer only at the end of the data or on a read error.
    virtual std::size_t read_at(std::uint64_t offset, char* out, std::size_t count) = 0;
};

// Null when the path cannot be opened for reading or is no regular file.
std::unique_ptr<ArchiveSource> file_source(const std::string& path);
// The bytes must outlive the source.
std::unique_ptr<ArchiveSource> buffer_source(std::string_view bytes);

struct CentralDirectory {
    std::uint64_t entries = 0;
    std::uint64_t offset = 0;  // of the first entry
    std::uint64_t size = 0;
    std::uint64_t prefix = 0;  // bytes in front of the archive, added to the recorded offsets
    bool zip64 = false;
};

// The central directory, taken from the Zip64 end record when a valid one is linked from the end
// record. Empty when the data is no ZIP archive: no end record, an end record that points
// outside the data or spans several disks, or no members and anything besides the end record.
std::optional<CentralDirectory> locate_central_directory(ArchiveSource& source);

struct DirectoryEntry {
    ZipMember member;
    std::uint64_t local_header_offset = 0;
};

// Walks the central directory entry by entry; never reads outside it.
class DirectoryReader {
public:
    DirectoryReader(ArchiveSource& source, const CentralDirectory& directory);
    // Throws ZipError when the entry is damaged or the directory ends early.
    DirectoryEntry next();

private:
    bool read(std::size_t count, std::string& out);

    ArchiveSource& source_;
    std::uint64_t position_;
    std::uint64_t end_;
    std::uint64_t prefix_;
    std::vector<char> buffer_;
    std::size_t buffer_start_ = 0;
    std::size_t buffer_end_ = 0;
};

// Where the member's data starts, after its local header. Empty when that header is missing,
// truncated or disagrees with the directory entry (method, name length, and CRC and sizes unless
// they are deferred to a data descriptor or to the Zip64 field).
std::optional<std::uint64_t> member_data_offset(ArchiveSource& source, const ZipMember& member,
                                                std::uint64_t local_header_offset);

}  // namespace zelq::bundleload::zip_format
