#pragma once

#include "import_errors.h"

#include <sample_array.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

// Reading sample arrays from NPZ files: ZIP archives of the three NPY arrays time_stamp,
// tag_id and value.
namespace zelq::bundleload {

using tsdata_array = zelq::streamrail::SampleArray;

// The arrays an NPZ file must hold, in the order they are checked and read.
inline constexpr std::array<const char*, 3> required_fields = {"time_stamp", "tag_id", "value"};

// The element type of an NPY array this reader accepts: a float or integer kind, either byte
// order.
struct NpyElementType {
    enum class Kind { floating, signed_integer, unsigned_integer };
    Kind kind = Kind::floating;
    std::size_t item_size = 8;
    bool big_endian = false;
};

// A parsed one-dimensional NPY array over the caller's bytes.
struct NpyArrayView {
    NpyElementType type;
    std::uint64_t length = 0;  // number of elements
    std::string_view data;     // exactly length * item_size bytes
};

// Parses an NPY file (versions 1 to 3) held whole in `bytes`; `name` goes into error texts.
// Throws InvalidValueError for a file that is not NPY, a header that cannot be read, an element
// type other than float and integer kinds (object, string, complex, boolean, structured, ...),
// an array that is not one-dimensional, or a shape that does not match the data length.
NpyArrayView parse_npy(std::string_view bytes, const std::string& name);

// True for a time stamp (Unix seconds) that timestamptz can hold: 4713 BC up to, not
// including, 294277 AD.
bool is_storable_time_stamp(double time_stamp);

// What the detailed check needs of an NPZ file.
struct npz_scan {
    std::uint64_t rows = 0;
    double first = 0.0;  // time stamp of the first row
    double last = 0.0;   // time stamp of the last row
    bool ascending = true;
    std::uint64_t unique_tags = 0;
};

// Reads the NPZ file at `path` with load_npz_file's checks and texts, array by array in blocks,
// so memory stays bounded by a block and the set of distinct tags whatever the file's size.
// Every time stamp goes to `check_time` (row counted from 0), which may throw.
npz_scan scan_npz_file(const std::string& path, const std::function<void(std::uint64_t, double)>& check_time);

// Reads the NPZ file at `filepath`. Throws FileNotFoundError ("文件不存在: " + path) when
// nothing exists there, InvalidValueError ("文件必须是npz格式: " + path) when the path does not
// end in ".npz", ZipError when the content is no readable ZIP archive, and InvalidValueError
// when an array is missing ("npz文件缺少必需字段: ['tag_id', ...]"), unreadable, of another
// length than time_stamp, or holds a tag_id outside the 32-bit range.
tsdata_array load_npz_file(const std::string& filepath);
tsdata_array load_npz_file(const char* filepath);
// Reads a whole NPZ file from a byte source, which stays open.
tsdata_array load_npz_file(std::istream& buffer);
// Reads an NPZ file held in memory.
tsdata_array load_npz_bytes(std::string_view bytes);

}  // namespace zelq::bundleload
