#pragma once

#include "copy_format.h"
#include "sample_array.h"

#include <cstddef>

namespace zelq::streamrail {

// Writes samples [begin, end) of `data` as import rows (import_row_layout(type).width bytes
// each) into `out`: nfields 4, the time as the server's binary timestamp (rounded to the
// nearest microsecond), the tag, the value as the value type's element (float4: the nearest
// 32-bit float), value_quality NULL. Every time must pass pg_micros_representable.
void encode_import_rows(const SampleArray& data, std::size_t begin, std::size_t end, ValueType type,
                        unsigned char* out) noexcept;

// Index of the first sample whose time cannot be converted, or data.size() when all can.
std::size_t first_unrepresentable_time(const SampleArray& data) noexcept;

}  // namespace zelq::streamrail
