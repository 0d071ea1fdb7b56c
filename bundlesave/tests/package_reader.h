#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// An independent reader of export packages for the tests: minizip's unzip API for the ZIP
// containers and a small NPY parser.
namespace bundlesave_test {

struct ZipMember {
    std::string name;
    unsigned long method = 0;  // 0 stored, 8 deflated
    unsigned long flag = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    unsigned long crc = 0;
    std::string content;  // read and CRC-checked
};

// Every member in directory order; throws std::runtime_error on any failure (CRC included).
std::vector<ZipMember> read_zip(const std::string& path);
// The same for an archive held in memory.
std::vector<ZipMember> read_zip_bytes(const std::string& bytes);

struct NpyArray {
    std::string header;  // the header dictionary text, padding and line feed included
    std::string descr;
    bool fortran_order = true;
    std::vector<std::size_t> shape;
    std::size_t data_offset = 0;
    std::string data;
};

// Parses an NPY 1.0 file; throws std::runtime_error when it is not one.
NpyArray parse_npy(const std::string& bytes);

struct NpzContent {
    std::vector<ZipMember> members;          // in archive order
    std::map<std::string, NpyArray> arrays;  // by name without ".npy"
};

NpzContent read_npz(const std::string& bytes);

std::vector<double> as_f8(const NpyArray& array);
std::vector<std::int32_t> as_i4(const NpyArray& array);

}  // namespace bundlesave_test
