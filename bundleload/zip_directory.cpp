/*
 * Reads a ZIP archive's central directory from a file or from bytes in memory.
 * locate_central_directory searches the tail for the end record, switches to the Zip64 record when
 * its locator is sound, and works out how many bytes sit in front of the archive. That result is
 * the input DirectoryReader needs: it walks the directory through a 64 KiB buffer and yields one
 * entry per call, widening Zip64 fields. member_data_offset then checks a member's local header
 * against its entry and gives the offset where the member's data starts.
 */
#include "zip_directory.h"

#include "import_errors.h"

#include "byte_order.h"
#include "zip_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace zelq::bundleload::zip_format {

namespace {

using namespace zelq::zip_format;

// The comment length is a 16-bit field, so the end record lies within the last END_RECORD_SIZE +
// 0xFFFF bytes.
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::uint16_t ZIP64_EXTRA_ID = 0x0001;
// All-ones values in the 32-bit and 16-bit fields mean the real value lives in the Zip64 extra
// field.
constexpr std::uint32_t MARKER32 = 0xFFFFFFFFu;
constexpr std::uint16_t MARKER16 = 0xFFFFu;
// General-purpose flag bit 3: the CRC and sizes follow the data, so the local header's copies need
// not match.
constexpr unsigned DATA_DESCRIPTOR_FLAG = 1u << 3;
constexpr std::size_t kDirectoryBuffer = 64 * 1024;

// The bound is tested as count <= size - offset so the sum cannot overflow. A short read counts as
// failure.
bool read_exact(ArchiveSource& source, std::uint64_t offset, char* out, std::size_t count) {
    return offset <= source.size() && count <= source.size() - offset && source.read_at(offset, out, count) == count;
}

// Owns the descriptor and closes it in the destructor; copying is deleted so it is closed once.
// The size is fixed when the source is made.
class FileSource : public ArchiveSource {
public:
    FileSource(int descriptor, std::uint64_t size) : descriptor_(descriptor), size_(size) {}
    ~FileSource() override { ::close(descriptor_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t size() const override { return size_; }

    // Retries reads interrupted by EINTR and stops at end of file or on an error, returning the
    // bytes read so far; callers compare that with `count`.
    std::size_t read_at(std::uint64_t offset, char* out, std::size_t count) override {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t got = ::pread(descriptor_, out + done, count - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

private:
    int descriptor_;
    std::uint64_t size_;
};

// Holds only a view, so the bytes must outlive the source.
class BufferSource : public ArchiveSource {
public:
    explicit BufferSource(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t read_at(std::uint64_t offset, char* out, std::size_t count) override {
        if (offset >= bytes_.size())
            return 0;
        const std::size_t length = std::min<std::uint64_t>(count, bytes_.size() - offset);
        std::memcpy(out, bytes_.data() + offset, length);
        return length;
    }

private:
    std::string_view bytes_;
};

// The Zip64 end record linked from a locator just before the end record at `end_at`; empty when
// there is none or it is not sound (then the end record's own fields stand).
std::optional<std::pair<CentralDirectory, std::uint64_t>> zip64_directory(ArchiveSource& source, std::uint64_t end_at) {
    // The locator must sit just before the end record, name disk 0 for the Zip64 record and give
    // at most one disk. The record must lie wholly before the locator, with zero disk numbers and
    // equal entry counts for this disk and in total.
    if (end_at < ZIP64_LOCATOR_SIZE)
        return std::nullopt;
    const std::uint64_t locator_at = end_at - ZIP64_LOCATOR_SIZE;
    char locator[ZIP64_LOCATOR_SIZE];
    if (!read_exact(source, locator_at, locator, sizeof locator) ||
        zelq::load_le32(locator) != ZIP64_LOCATOR_SIGNATURE || zelq::load_le32(locator + 4) != 0 ||
        zelq::load_le32(locator + 16) > 1) {
        return std::nullopt;
    }
    const std::uint64_t record_at = zelq::load_le64(locator + 8);
    char record[ZIP64_END_RECORD_SIZE];
    if (record_at > locator_at || locator_at - record_at < ZIP64_END_RECORD_SIZE ||
        !read_exact(source, record_at, record, sizeof record) ||
        zelq::load_le32(record) != ZIP64_END_RECORD_SIGNATURE || zelq::load_le32(record + 16) != 0 ||
        zelq::load_le32(record + 20) != 0 || zelq::load_le64(record + 24) != zelq::load_le64(record + 32)) {
        return std::nullopt;
    }
    CentralDirectory directory;
    directory.entries = zelq::load_le64(record + 32);
    directory.size = zelq::load_le64(record + 40);
    directory.offset = zelq::load_le64(record + 48);
    directory.zip64 = true;
    return std::make_pair(directory, record_at);
}

}  // namespace

// Gives null when the path cannot be opened or is not a regular file, such as a directory.
std::unique_ptr<ArchiveSource> file_source(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return nullptr;
    }
    return std::make_unique<FileSource>(descriptor, static_cast<std::uint64_t>(status.st_size));
}

std::unique_ptr<ArchiveSource> buffer_source(std::string_view bytes) {
    return std::make_unique<BufferSource>(bytes);
}

std::optional<CentralDirectory> locate_central_directory(ArchiveSource& source) {
    const std::uint64_t size = source.size();
    if (size < END_RECORD_SIZE)
        return std::nullopt;
    const std::size_t tail_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, END_RECORD_SIZE + kMaxCommentSize));
    const std::uint64_t tail_at = size - tail_size;
    std::string tail(tail_size, '\0');
    if (source.read_at(tail_at, tail.data(), tail_size) != tail_size)
        return std::nullopt;

    // The last end record whose comment fits in the data.
    std::optional<std::size_t> found;
    // The scan runs backward from the last place an end record fits, so the match nearest the end
    // wins. A signature only counts when its comment length fits inside the data, which passes
    // over signature bytes that sit inside a comment.
    for (std::size_t at = tail_size - END_RECORD_SIZE + 1; at-- > 0;) {
        if (zelq::load_le32(&tail[at]) == END_RECORD_SIGNATURE &&
            at + END_RECORD_SIZE + zelq::load_le16(&tail[at + 20]) <= tail_size) {
            found = at;
            break;
        }
    }
    if (!found)
        return std::nullopt;
    const char* end = &tail[*found];
    const std::uint64_t end_at = tail_at + *found;
    // Multi-disk archives are refused: both disk numbers must be 0 and this disk's entry count
    // must equal the total.
    if (zelq::load_le16(end + 4) != 0 || zelq::load_le16(end + 6) != 0 ||
        zelq::load_le16(end + 8) != zelq::load_le16(end + 10))
        return std::nullopt;

    CentralDirectory directory;
    directory.entries = zelq::load_le16(end + 10);
    directory.size = zelq::load_le32(end + 12);
    directory.offset = zelq::load_le32(end + 16);
    std::uint64_t directory_end = end_at;
    // A sound Zip64 record replaces the 16/32-bit fields. Its own position becomes the limit the
    // directory must end before.
    if (auto zip64 = zip64_directory(source, end_at)) {
        directory = zip64->first;
        directory_end = zip64->second;
    }
    // An empty archive is accepted only as a bare end record at offset 0 whose comment runs
    // exactly to the end of the data.
    if (directory.entries == 0) {
        // Nothing but the end record (and its comment).
        const bool bare = end_at == 0 && !directory.zip64 && directory.size == 0 && directory.offset == 0 &&
                          END_RECORD_SIZE + zelq::load_le16(end + 20) == size;
        return bare ? std::optional<CentralDirectory>(directory) : std::nullopt;
    }
    // The directory must fit before its limit; both tests avoid overflowing offset + size.
    if (directory.offset > directory_end || directory.size > directory_end - directory.offset) {
        return std::nullopt;
    }
    // Bytes in front of the archive shift every offset it records.
    directory.prefix = directory_end - (directory.offset + directory.size);
    directory.offset += directory.prefix;
    return directory;
}

// The read position begins at the corrected directory offset, and end_ stops reads at the
// directory's end.
DirectoryReader::DirectoryReader(ArchiveSource& source, const CentralDirectory& directory)
    : source_(source),
      position_(directory.offset),
      end_(directory.offset + directory.size),
      prefix_(directory.prefix) {}

// Succeeds only with exactly `count` bytes, refilling the buffer as needed. Reads never pass end_,
// so an entry that overruns the directory fails. A count of 0 succeeds with `out` empty.
bool DirectoryReader::read(std::size_t count, std::string& out) {
    out.clear();
    while (out.size() < count) {
        if (buffer_start_ == buffer_end_) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kDirectoryBuffer, end_ - position_));
            if (want == 0)
                return false;
            buffer_.resize(kDirectoryBuffer);
            buffer_start_ = 0;
            buffer_end_ = source_.read_at(position_, buffer_.data(), want);
            position_ += buffer_end_;
            if (buffer_end_ == 0)
                return false;
        }
        const std::size_t take = std::min(count - out.size(), buffer_end_ - buffer_start_);
        out.append(buffer_.data() + buffer_start_, take);
        buffer_start_ += take;
    }
    return true;
}

// Throws ZipError on a wrong signature or when the name, extra field or comment runs past the
// directory.
DirectoryEntry DirectoryReader::next() {
    std::string header;
    if (!read(DIRECTORY_ENTRY_SIZE, header) || zelq::load_le32(header.data()) != DIRECTORY_ENTRY_SIGNATURE) {
        throw ZipError("ZIP目录区已损坏");
    }
    const char* h = header.data();
    DirectoryEntry entry;
    ZipMember& member = entry.member;
    std::string extra;
    std::string comment;
    if (!read(zelq::load_le16(h + 28), member.name) || !read(zelq::load_le16(h + 30), extra) ||
        !read(zelq::load_le16(h + 32), comment)) {
        throw ZipError("ZIP目录区已损坏");
    }
    member.version_made_by = zelq::load_le16(h + 4);
    member.flags = zelq::load_le16(h + 8);
    member.method = static_cast<int>(zelq::load_le16(h + 10));
    member.crc32 = zelq::load_le32(h + 16);
    member.compressed_size = zelq::load_le32(h + 20);
    member.uncompressed_size = zelq::load_le32(h + 24);
    member.external_attributes = zelq::load_le32(h + 38);
    entry.local_header_offset = zelq::load_le32(h + 42);

    // Fields marked 0xFFFFFFFF stand, in this order, in the Zip64 extra field.
    std::uint64_t* const wide[] = {&member.uncompressed_size, &member.compressed_size, &entry.local_header_offset};
    std::size_t needed = 0;
    for (std::uint64_t* field : wide)
        needed += *field == MARKER32 ? 8 : 0;
    needed += zelq::load_le16(h + 34) == MARKER16 ? 4 : 0;
    if (needed > 0) {
        std::size_t at = 0;
        bool applied = false;
        // Walks (id, length) blocks and stops at one that overruns the extra field. The first
        // Zip64 block long enough supplies the values. Example: marked compressed size and offset
        // need 16 bytes, read in that order.
        while (!applied && at + 4 <= extra.size()) {
            const unsigned id = zelq::load_le16(&extra[at]);
            const std::size_t length = zelq::load_le16(&extra[at + 2]);
            at += 4;
            if (length > extra.size() - at)
                break;
            if (id == ZIP64_EXTRA_ID && length >= needed) {
                const char* value = &extra[at];
                for (std::uint64_t* field : wide) {
                    if (*field == MARKER32) {
                        *field = zelq::load_le64(value);
                        value += 8;
                    }
                }
                applied = true;
            }
            at += length;
        }
        if (!applied)
            throw ZipError("ZIP目录项的Zip64扩展字段缺失或不完整: " + member.name);
    }
    // The prefix is added with saturation at UINT64_MAX, so the offset cannot wrap.
    entry.local_header_offset += std::min(prefix_, UINT64_MAX - entry.local_header_offset);
    return entry;
}

// The method and name length must match the entry; the name bytes themselves are not compared. CRC
// and sizes must match unless bit 3 is set, and a size may be the all-ones marker. The start skips
// the local header, name and local extra field, whose length can differ from the directory's. A
// start equal to the source size is allowed, since a member's data can be empty.
std::optional<std::uint64_t> member_data_offset(ArchiveSource& source, const ZipMember& member,
                                                std::uint64_t local_header_offset) {
    char h[LOCAL_HEADER_SIZE];
    if (!read_exact(source, local_header_offset, h, sizeof h) || zelq::load_le32(h) != LOCAL_HEADER_SIGNATURE) {
        return std::nullopt;
    }
    const bool deferred = (zelq::load_le16(h + 6) & DATA_DESCRIPTOR_FLAG) != 0;
    const auto agrees = [deferred](std::uint64_t local, std::uint64_t central, bool may_be_marker) {
        return deferred || local == central || (may_be_marker && local == MARKER32);
    };
    if (static_cast<int>(zelq::load_le16(h + 8)) != member.method || zelq::load_le16(h + 26) != member.name.size() ||
        !agrees(zelq::load_le32(h + 14), member.crc32, false) ||
        !agrees(zelq::load_le32(h + 18), member.compressed_size, true) ||
        !agrees(zelq::load_le32(h + 22), member.uncompressed_size, true)) {
        return std::nullopt;
    }
    const std::uint64_t start =
        local_header_offset + LOCAL_HEADER_SIZE + zelq::load_le16(h + 26) + zelq::load_le16(h + 28);
    if (start > source.size())
        return std::nullopt;
    return start;
}

}  // namespace zelq::bundleload::zip_format
