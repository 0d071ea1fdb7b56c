#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reading ZIP archives and NPY files back in the tests, independently of the writers.
namespace zelq::streamrail::test {

struct ZipEntry {
    std::string name;
    int method = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    unsigned long flag = 0;
    unsigned long crc = 0;
    std::string content;  // uncompressed, CRC checked by minizip
};

// All members of the archive at `path`, in directory order; throws std::runtime_error.
std::vector<ZipEntry> read_zip(const std::string& path);
// The same for an archive held in memory.
std::vector<ZipEntry> read_zip_bytes(const std::string& bytes);

// All members of an archive held in memory, read by a small parser of the tests' own that
// follows the format's Zip64 records (minizip's reader misreads Zip64 central-directory
// fields on LP64 machines). Stored and Deflate members; CRCs checked.
std::vector<ZipEntry> parse_zip(const std::string& bytes);

// A parsed NPY 1.0 file of a 1-D array.
struct NpyFile {
    std::string header_text;  // the header dictionary text, padding and "\n" included
    std::string descr;
    bool fortran_order = true;
    std::uint64_t length = 0;
    std::size_t data_offset = 0;
    std::string data;
};

// Checks magic and version and reads the header dictionary with a small parser of its own;
// throws std::runtime_error.
NpyFile parse_npy(const std::string& bytes);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// A fresh temporary directory, removed with its content when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

}  // namespace zelq::streamrail::test
