#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zelq::streamrail {

// A ZIP archive being written, member by member: only the member being written is in memory
// (none, when it comes from a file). Names are UTF-8 and flagged so; member times are local
// time; a member that may pass 4 GiB gets Zip64 fields, and the archive's end records go
// Zip64 on their own when it grows past 4 GiB. Failures throw StreamrailError (runtime).
//
//   ZipWriter zip(path, ZipWriter::OpenMode::create, ZipWriter::Compression::deflate(1));
//   zip.add_member("config/config.json", json_text);
//   zip.add_file("metadata.json", "/tmp/metadata.json");
//   zip.close();
class ZipWriter {
public:
    enum class OpenMode {
        create,  // a new archive (an existing file is replaced)
        append,  // add members to an existing archive, keeping the ones it holds
    };

    struct Compression {
        int method = 8;  // 8 Deflate, 0 stored
        int level = -1;  // Deflate level 0..9, -1 for zlib's default

        static Compression stored() { return {0, 0}; }
        static Compression deflate(int level = -1) { return {8, level}; }
    };

    // Sizes at or above this get Zip64 fields; below it the plain 32-bit fields suffice even
    // after Deflate's worst-case growth.
    static constexpr std::uint64_t ZIP64_THRESHOLD = 0xF0000000u;
    // For begin_member when the size is not known in advance.
    static constexpr std::uint64_t UNKNOWN_SIZE = UINT64_MAX;

    explicit ZipWriter(const std::string& path, OpenMode mode = OpenMode::create,
                       Compression default_compression = Compression::deflate());
    // Closes the archive if still open (failures are dropped: call close() to see them).
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    const std::string& path() const noexcept { return path_; }
    Compression default_compression() const noexcept { return default_compression_; }
    bool is_open() const noexcept { return handle_ != nullptr; }

    // A member from memory, in one piece, modified now.
    void add_member(std::string_view name, const void* data, std::size_t size);
    void add_member(std::string_view name, const void* data, std::size_t size, Compression compression);
    void add_member(std::string_view name, std::string_view bytes) { add_member(name, bytes.data(), bytes.size()); }

    // A member from a file on disk, read in blocks; its time is the file's modification time.
    void add_file(std::string_view name, const std::string& file_path);
    void add_file(std::string_view name, const std::string& file_path, Compression compression);

    // A member written in pieces. `expected_size` (or UNKNOWN_SIZE) decides on Zip64 fields;
    // `modified` is the member's time (local), 0 for now.
    void begin_member(std::string_view name, std::uint64_t expected_size, Compression compression,
                      std::time_t modified = 0);
    void begin_member(std::string_view name, std::uint64_t expected_size) {
        begin_member(name, expected_size, default_compression_);
    }
    void write(const void* data, std::size_t size);
    void end_member();
    // The size in the archive (compressed data only) of the member ended last.
    std::uint64_t last_member_compressed_size() const noexcept { return last_compressed_size_; }
    bool member_open() const noexcept { return member_open_; }

    // A member's data compressed apart from any archive (on any thread), for add_deflated().
    struct DeflatedMember {
        Compression compression;
        std::string bytes;       // the compressed data as the archive holds it
        std::uint64_t size = 0;  // before compression
        std::uint32_t crc = 0;   // CRC-32 before compression
    };
    using Sink = std::function<void(const char* data, std::size_t size)>;
    // Compresses the bytes `produce` hands to its sink exactly as begin_member/write/end_member
    // would inside an archive.
    static DeflatedMember deflate_member(const std::function<void(const Sink&)>& produce, Compression compression);
    // Adds a member compressed by deflate_member(), modified now: the archive gets the same
    // bytes as when the data is written through begin_member/write/end_member.
    void add_deflated(std::string_view name, const DeflatedMember& member, std::time_t modified = 0);

    // Ends an open member and writes the central directory. Further calls do nothing.
    void close();

private:
    [[noreturn]] void fail(const std::string& what) const;
    void open_member(std::string_view name, std::uint64_t expected_size, Compression compression, std::time_t modified,
                     bool raw);
    struct WriteTracker;

    std::string path_;
    Compression default_compression_;
    void* handle_ = nullptr;  // minizip's zipFile
    bool member_open_ = false;
    std::string member_name_;
    std::unique_ptr<WriteTracker> tracker_;  // where minizip's writes have reached
    std::uint64_t member_start_ = 0;
    std::uint64_t last_compressed_size_ = 0;
};

}  // namespace zelq::streamrail
