/*
 * Turns the three columns of a sample array into fixed-width binary COPY tuples, and checks their
 * times beforehand. encode_import_rows picks the value type once and calls a template instantiated
 * per type, so the per-row loop carries no type test. first_unrepresentable_time is meant to run
 * first, since encoding assumes every time converts.
 */
#include "import_row_encoder.h"

#include "byte_order.h"

#include <cstdint>

namespace zelq::streamrail {

namespace {

// Each row is a 16-bit field count of 4, then four fields, each led by a 32-bit length. The fourth
// field has length 0xFFFFFFFF (-1 as int32), the COPY binary marker for NULL, and no data bytes.
template <ValueType Type>
void encode_rows(const double* times, const std::int32_t* tags, const double* values, std::size_t count,
                 unsigned char* out) noexcept {
    constexpr std::size_t value_bytes = value_size(Type);
    constexpr std::size_t q_len_offset = RowLayout::val_offset + value_bytes;
    // value_quality contributes only its length word, so a float8 row is 4 bytes wider than a
    // float4 row.
    constexpr std::size_t width = q_len_offset + 4;
    for (std::size_t i = 0; i < count; ++i, out += width) {
        store_be16(out + RowLayout::nfields_offset, 4);
        store_be32(out + RowLayout::ts_len_offset, 8);
        store_be64(out + RowLayout::ts_offset, static_cast<std::uint64_t>(unix_seconds_to_pg_micros(times[i])));
        store_be32(out + RowLayout::tag_len_offset, 4);
        store_be32(out + RowLayout::tag_offset, static_cast<std::uint32_t>(tags[i]));
        store_be32(out + RowLayout::val_len_offset, static_cast<std::uint32_t>(value_bytes));
        if constexpr (Type == ValueType::float8) {
            store_be_f64(out + RowLayout::val_offset, values[i]);
        } else {
            store_be_f32(out + RowLayout::val_offset, static_cast<float>(values[i]));
        }
        store_be32(out + q_len_offset, 0xFFFFFFFFu);
    }
}

}  // namespace

void encode_import_rows(const SampleArray& data, std::size_t begin, std::size_t end, ValueType type,
                        unsigned char* out) noexcept {
    // An empty or reversed range writes nothing and leaves out untouched.
    if (end <= begin) {
        return;
    }
    const double* times = data.time_stamp.data() + begin;
    const std::int32_t* tags = data.tag_id.data() + begin;
    const double* values = data.value.data() + begin;
    if (type == ValueType::float8) {
        encode_rows<ValueType::float8>(times, tags, values, end - begin, out);
    } else {
        encode_rows<ValueType::float4>(times, tags, values, end - begin, out);
    }
}

std::size_t first_unrepresentable_time(const SampleArray& data) noexcept {
    const std::size_t count = data.time_stamp.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (!pg_micros_representable(data.time_stamp[i])) {
            return i;
        }
    }
    return count;
}

}  // namespace zelq::streamrail
