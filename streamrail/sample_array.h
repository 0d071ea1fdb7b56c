#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelq::streamrail {

// One raw sample of `tsdata` outside the server.
struct TsdataRecord {
    double time_stamp = 0.0;  // seconds since 1970-01-01 00:00:00 UTC, fraction = sub-second part
    std::int32_t tag_id = 0;  // the tag the sample belongs to
    double value = 0.0;       // the value, widened to 64 bits whatever the column type
};

// The record type of a sample array: time_stamp f8, tag_id i4, value f8.
using TSDATA_DTYPE = TsdataRecord;

// An ordered sequence of samples, stored column by column in machine byte order: element i of
// the three vectors is sample i. This is the layout of the three NPY arrays of an NPZ member
// (time_stamp '<f8', tag_id '<i4', value '<f8'), so NPZ writers and readers move each column
// as one block, and the COPY codec fills the columns without per-row allocation.
//
// The columns are public for bulk access; every operation that takes a SampleArray first
// checks that the three have the same length (`columns_consistent`). Nothing in streamrail
// keeps a reference to an array it returns or is given, and nothing sorts it.
class SampleArray {
public:
    std::vector<double> time_stamp;
    std::vector<std::int32_t> tag_id;
    std::vector<double> value;

    SampleArray() = default;
    // `count` samples, all fields zero.
    explicit SampleArray(std::size_t count);

    std::size_t size() const noexcept { return time_stamp.size(); }
    bool empty() const noexcept { return time_stamp.empty(); }
    bool columns_consistent() const noexcept {
        return tag_id.size() == time_stamp.size() && value.size() == time_stamp.size();
    }
    // Throws StreamrailError (invalid value) naming the three lengths unless they are equal.
    void check_columns() const;

    // Room for `count` samples in every column. Large columns go to memory advised for huge
    // pages (Linux), which spares most page faults while they fill: readers that know the
    // count should reserve (or resize) before filling.
    void reserve(std::size_t count);
    void resize(std::size_t count);
    std::size_t capacity() const noexcept {
        return std::min({time_stamp.capacity(), tag_id.capacity(), value.capacity()});
    }
    void clear() noexcept;

    void push_back(double sample_time, std::int32_t sample_tag, double sample_value) {
        time_stamp.push_back(sample_time);
        tag_id.push_back(sample_tag);
        value.push_back(sample_value);
    }
    void push_back(const TsdataRecord& record) { push_back(record.time_stamp, record.tag_id, record.value); }

    TsdataRecord operator[](std::size_t index) const {
        return TsdataRecord{time_stamp[index], tag_id[index], value[index]};
    }
    // Throws std::out_of_range past the end.
    TsdataRecord at(std::size_t index) const;

    // Bytes of column storage in use: 20 per sample.
    std::size_t byte_size() const noexcept { return size() * (sizeof(double) + sizeof(std::int32_t) + sizeof(double)); }
};

// True when both arrays hold the same samples bit for bit (so NaN equals the same NaN and
// 0.0 differs from -0.0): the equality of a byte-exact round trip.
bool same_bits(const SampleArray& a, const SampleArray& b) noexcept;

}  // namespace zelq::streamrail
