#pragma once

#include "sample_array.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zelq::streamrail {

// The NPZ image of a sample array: a ZIP archive of three stored (uncompressed) NPY 1.0
// members, in this order, each one column of the array:
//   time_stamp.npy  '<f8'  shape (n,)
//   tag_id.npy      '<i4'  shape (n,)
//   value.npy       '<f8'  shape (n,)
// Each NPY file is the magic "\x93NUMPY", version 1 0, a little-endian uint16 header length
// and the header "{'descr': '<f8', 'fortran_order': False, 'shape': (n,), }" padded with blanks
// and ended by "\n" so the data starts at byte 128 (a multiple of 64), as numpy writes it; then
// the column bytes. Member times are 1980-01-01 00:00, so equal arrays give equal bytes.
//
// The image is described, not built: write_to() hands out the small headers it made and the
// columns of the array itself, so an image of any size costs no copy of the data. The array
// must stay unchanged while the image is used.
class NpzImage {
public:
    using Sink = std::function<void(const char* data, std::size_t size)>;

    // `zip64_limit`: sizes and offsets from this on get Zip64 fields (the format's own limit by
    // default; smaller values serve tests).
    explicit NpzImage(const SampleArray& data, std::uint64_t zip64_limit = 0xFFFFFFFFu);

    // Total bytes of the image.
    std::uint64_t size() const noexcept { return size_; }
    // Hands the image's bytes to `sink` in order, in a handful of pieces.
    void write_to(const Sink& sink) const;
    // The image in one buffer.
    std::string to_bytes() const;

    // The NPY 1.0 header (magic to "\n") of a 1-D array of `count` elements of `descr`.
    static std::string npy_header(const std::string& descr, std::uint64_t count);

private:
    struct Member {
        std::string local_header;  // ZIP local header, then the NPY header
        const void* data = nullptr;
        std::uint64_t data_size = 0;
    };

    Member members_[3];
    std::string directory_;  // central directory and end records
    std::uint64_t size_ = 0;
};

}  // namespace zelq::streamrail
