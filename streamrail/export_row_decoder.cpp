/*
 * Decodes the export statement's binary COPY output into a sample array. feed passes the header to
 * the header reader and the body to feed_body. feed_body cuts the body into fixed-width rows,
 * decoding whole rows in place and assembling one split across blocks in carry_. Since the
 * two-byte trailer never fills a row, it is left in the carry, which finish relies on. After the
 * first bad row nothing more is decoded, and only the alignment is tracked.
 */
#include "export_row_decoder.h"

#include "byte_order.h"
#include "messages.h"
#include "streamrail_error.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zelq::streamrail {

ExportRowDecoder::ExportRowDecoder(ValueType value_type, SampleArray& out, TimeField time_field)
    : layout_(export_row_layout(value_type)), out_(out), time_field_(time_field) {}

void ExportRowDecoder::feed(const char* data, std::size_t size) {
    auto bytes = reinterpret_cast<const unsigned char*>(data);
    if (!header_.done() && !header_.consume_front(bytes, size)) {
        return;
    }
    feed_body(bytes, size);
}

void ExportRowDecoder::feed_body(const unsigned char* data, std::size_t size) {
    tail_.note(data, size);
    const std::size_t width = layout_.width;
    if (bad_row_) {
        // After a bad row, carry_size_ only tracks the body bytes modulo the row width. finish can
        // then still tell whether they were whole rows plus the trailer.
        carry_size_ = (carry_size_ + size) % width;  // only the alignment still matters
        return;
    }
    if (carry_size_ > 0) {
        // First completes the row begun in the previous block; if this block is too short, it
        // waits for the next one.
        const std::size_t take = std::min(size, width - carry_size_);
        std::memcpy(carry_ + carry_size_, data, take);
        carry_size_ += take;
        data += take;
        size -= take;
        if (carry_size_ < width) {
            return;
        }
        carry_size_ = 0;
        decode_rows(carry_, 1);
        if (bad_row_) {
            // Counts this block's remaining bytes into the alignment, as the bad-row path above
            // does.
            carry_size_ = size % width;
            return;
        }
    }
    // Example, float4 with width 30: a last block of 62 bytes decodes 2 rows and leaves 2 bytes,
    // the trailer, in carry_.
    const std::size_t rows = size / width;
    decode_rows(data, rows);
    carry_size_ = size - rows * width;
    // carry_ holds at most width - 1 = 37 bytes, within its 64.
    std::memcpy(carry_, data + rows * width, carry_size_);
}

namespace {

constexpr std::uint32_t NULL_LENGTH = 0xFFFFFFFFu;

// True when one of the row's three length words that lie within `size` bytes says NULL.
bool has_null_length(const unsigned char* row, std::size_t size) {
    // A NULL has length -1 and no data, so it shifts every later field. Only the length words that
    // fall inside the given bytes are tested.
    for (const std::size_t offset : {RowLayout::ts_len_offset, RowLayout::tag_len_offset, RowLayout::val_len_offset}) {
        if (offset + 4 <= size && load_be32(row + offset) == NULL_LENGTH)
            return true;
    }
    return false;
}

}  // namespace

void ExportRowDecoder::decode_rows(const unsigned char* data, std::size_t rows) {
    const std::uint32_t value_length = static_cast<std::uint32_t>(value_size(layout_.value_type));
    const bool float8 = layout_.value_type == ValueType::float8;
    const bool server_micros = time_field_ == TimeField::server_micros;
    const std::size_t width = layout_.width;
    // Grows at least by doubling and to at least 65536, so decoding block by block does not
    // reallocate on each block.
    if (out_.size() + rows > out_.capacity()) {
        out_.reserve(std::max({out_.capacity() * 2, out_.size() + rows, std::size_t{65536}}));
    }
    for (std::size_t i = 0; i < rows; ++i, data += width) {
        // Every framing word is checked before any value is read. Rows decoded before a bad one
        // stay in out_.
        if (load_be16(data + RowLayout::nfields_offset) != 3 || load_be32(data + RowLayout::ts_len_offset) != 8 ||
            load_be32(data + RowLayout::tag_len_offset) != 4 ||
            load_be32(data + RowLayout::val_len_offset) != value_length) {
            bad_row_ = true;
            // Remembered so finish can name a NULL rather than a length fault.
            null_field_ = has_null_length(data, width);
            return;
        }
        const double value = float8 ? load_be_f64(data + RowLayout::val_offset)
                                    : static_cast<double>(load_be_f32(data + RowLayout::val_offset));
        // In the server_micros form the field is the column's int64 timestamp; otherwise it is the
        // float8 seconds sent as is.
        const double time_stamp = server_micros
                                      ? pg_micros_to_unix_seconds(static_cast<std::int64_t>(
                                            load_be64(data + RowLayout::ts_offset)))
                                      : load_be_f64(data + RowLayout::ts_offset);
        out_.push_back(time_stamp, load_be_i32(data + RowLayout::tag_offset), value);
    }
}

void ExportRowDecoder::finish() {
    if (!header_.done()) {
        throw StreamrailError(ErrorKind::invalid_value, header_.incomplete_message());
    }
    if (!tail_.is_trailer()) {
        throw StreamrailError(ErrorKind::invalid_value,
                              std::string(messages::BAD_TRAILER) + bytes_literal(tail_.bytes()));
    }
    // A NULL field shortens its row: say so rather than blame the length. A last row with a
    // NULL stays in the carry, before the trailer.
    const bool null_in_carry = !bad_row_ && carry_size_ > PGCOPY_TRAILER.size() &&
                               has_null_length(carry_, carry_size_ - PGCOPY_TRAILER.size());
    // Reported before the alignment check, because a NULL also shortens its row and throws the
    // alignment off.
    if (null_field_ || null_in_carry) {
        throw StreamrailError(ErrorKind::invalid_value, std::string(messages::NULL_OR_VARIABLE_FIELD));
    }
    // Rows were cut greedily, so exactly the trailer is left over when the row bytes are a
    // whole number of rows.
    if (carry_size_ != PGCOPY_TRAILER.size()) {
        throw StreamrailError(ErrorKind::invalid_value, std::string(messages::LENGTH_NOT_MULTIPLE));
    }
    // Reached only when the bytes were a whole number of rows, so the fault was a wrong field
    // count or length.
    if (bad_row_) {
        throw StreamrailError(ErrorKind::invalid_value, std::string(messages::NULL_OR_VARIABLE_FIELD));
    }
}

}  // namespace zelq::streamrail
