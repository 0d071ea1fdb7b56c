#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Reading ZIP archives and NPY files back in the tests, independently of the writers and of
// the package reader under test.
namespace zelq::testing {

struct ZipMember {
    std::string name;
    int method = 0;  // 0 stored, 8 deflated
    unsigned long flag = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    unsigned long crc = 0;
    std::string content;  // uncompressed, CRC checked
};

// All members of the archive at `path`, in directory order, read with minizip's unzip API;
// throws std::runtime_error on any failure (CRC included).
std::vector<ZipMember> read_zip(const std::string& path);
// The same for an archive held in memory.
std::vector<ZipMember> read_zip_bytes(const std::string& bytes);

// All members of an archive held in memory, read by a small parser of the tests' own that
// follows the format's Zip64 records (minizip's reader misreads Zip64 central-directory
// fields on LP64 machines). Stored and Deflate members; CRCs checked.
std::vector<ZipMember> parse_zip(const std::string& bytes);

// A parsed NPY 1.0 file of a 1-D array, as the writers make it.
struct NpyArray {
    std::string header;  // the header dictionary text, padding and line feed included
    std::string descr;
    bool fortran_order = true;
    std::uint64_t length = 0;
    std::vector<std::size_t> shape;  // {length}
    std::size_t data_offset = 0;
    std::string data;
};

// Checks magic, version and the exact header dictionary form; throws std::runtime_error.
NpyArray parse_npy(const std::string& bytes);

struct NpzContent {
    std::vector<ZipMember> members;          // in archive order
    std::map<std::string, NpyArray> arrays;  // by name without ".npy"
};

NpzContent read_npz(const std::string& bytes);

std::vector<double> as_f8(const NpyArray& array);
std::vector<std::int32_t> as_i4(const NpyArray& array);

}  // namespace zelq::testing
