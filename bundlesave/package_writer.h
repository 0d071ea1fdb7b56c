#pragma once

#include "sample_array.h"
#include "zip_writer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zelq::bundlesave {

// The ZIP archive of an export package: every member Deflate level 1, dated with the local time
// at which it is written (a file's member with the file's modification time). Used by one
// thread at a time.
class PackageWriter {
public:
    // Opens `path` for writing, creating or replacing the file.
    explicit PackageWriter(const std::string& path);
    ~PackageWriter();
    PackageWriter(const PackageWriter&) = delete;
    PackageWriter& operator=(const PackageWriter&) = delete;

    // Adds the content of the file `file_path` as `member_name`.
    void add_file(const std::string& member_name, const std::string& file_path);
    // Adds `text` as `member_name`.
    void add_text(const std::string& member_name, std::string_view text);
    // Adds the NPZ image of `samples` as `member_name`; returns the size of the member after
    // compression.
    std::uint64_t add_npz(const std::string& member_name, const zelq::streamrail::SampleArray& samples);
    // The member of `samples` as add_npz would write it, compressed on the calling thread; for
    // add_packed_npz.
    static zelq::streamrail::ZipWriter::DeflatedMember pack_npz(const zelq::streamrail::SampleArray& samples);
    // Adds a member made by pack_npz as `member_name`; returns its compressed size.
    std::uint64_t add_packed_npz(const std::string& member_name,
                                 const zelq::streamrail::ZipWriter::DeflatedMember& member);
    // Writes the central directory and closes the file; throws when that fails.
    void close();
    // Closes the file without caring whether it is complete; never throws.
    void abandon() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelq::bundlesave
