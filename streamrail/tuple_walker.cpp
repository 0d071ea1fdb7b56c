/*
 * Splits a binary COPY tuple stream, fed in blocks cut at any byte, into tuple bytes and a
 * trailer, and copies the tuple bytes to the caller's buffer. walk runs a three-state machine
 * (field count, field length, field data). Its state, the header bytes gathered in partial_ and
 * the counters persist between calls, so a header split across blocks is assembled over several
 * calls. end_field moves between fields and tuples. The two fail helpers record the first framing
 * fault, after which walk consumes nothing.
 */
#include "tuple_walker.h"

#include "byte_order.h"
#include "messages.h"

#include <algorithm>
#include <cstring>

namespace zelq::streamrail {

TupleWalker::TupleWalker(int expected_fields, bool trailer_allowed)
    : expected_fields_(expected_fields), trailer_allowed_(trailer_allowed) {}

// Builds the fault message with the 1-based number of the tuple being read (tuples_ counts only
// finished ones) and the count found. The expected count is added only when one was fixed.
void TupleWalker::fail_field_count(int count) {
    failure_ = std::string(messages::TUPLE_FIELD_COUNT) + "第 " + std::to_string(tuples_ + 1) + " 个元组有 " +
               std::to_string(count) + " 个字段";
    if (expected_fields_ >= 0) {
        failure_ += "，应为 " + std::to_string(expected_fields_) + " 个";
    }
}

void TupleWalker::fail_field_length(std::int32_t length) {
    failure_ = std::string(messages::TUPLE_FIELD_LENGTH) + "第 " + std::to_string(tuples_ + 1) +
               " 个元组的字段长度为 " + std::to_string(length);
}

// Called once a field's length or data is fully read. When the tuple's last field ends, the tuple
// is counted and the next two bytes are read as a field count again.
void TupleWalker::end_field() {
    if (--fields_left_ == 0) {
        state_ = State::field_count;
        ++tuples_;
    } else {
        state_ = State::field_length;
    }
}

std::size_t TupleWalker::walk(const unsigned char* data, std::size_t size, std::string* out) {
    if (trailer_seen_ || failed()) {
        return 0;
    }
    std::size_t pos = 0;
    std::size_t emit_from = 0;  // start of the bytes of this call not yet appended to `out`
    // Appends this call's bytes from emit_from up to end, then moves emit_from there even when out
    // is null, so each byte is appended at most once.
    const auto emit_until = [&](std::size_t end) {
        if (out != nullptr && end > emit_from) {
            out->append(reinterpret_cast<const char*>(data) + emit_from, end - emit_from);
        }
        emit_from = end;
    };

    while (pos < size) {
        switch (state_) {
            case State::field_count: {
                // Both count bytes are in this block; they are still copied into partial_ so the
                // code below reads the count from one place.
                if (partial_size_ == 0 && size - pos >= 2) {
                    std::memcpy(partial_, data + pos, 2);
                    pos += 2;
                } else {
                    if (partial_size_ == 0) {
                        // One byte left: it may be the first half of the trailer.
                        emit_until(pos);
                        partial_[0] = data[pos];
                        partial_size_ = 1;
                        // Moving emit_from past the held byte keeps later emits from appending it,
                        // since only the next byte tells whether it is tuple data. Returning here
                        // consumes the whole block.
                        emit_from = ++pos;
                        return pos;
                    }
                    // A byte is held only at the start of a call, so pos becomes 1 and the count
                    // joins the last call's byte with this one.
                    partial_[1] = data[pos++];
                    partial_size_ = 0;
                    // The held byte lies in the previous block, out of reach of emit_until, so it
                    // is pushed directly when the pair is not the trailer; e.g. a held 0x00
                    // followed by 0x03 gives a count of 3, and the 0x00 is appended.
                    const bool held_byte_is_tuple = load_be_i16(partial_) != -1 || !trailer_allowed_;
                    if (held_byte_is_tuple && out != nullptr) {
                        out->push_back(static_cast<char>(partial_[0]));
                    }
                }
                const std::int16_t count = load_be_i16(partial_);
                if (count == -1 && trailer_allowed_) {
                    // Emits everything before the two trailer bytes. When both were read here,
                    // they start at pos - 2; when the first was held (pos 1, emit_from 0), nothing
                    // of this block precedes them.
                    emit_until(pos >= 2 && emit_from <= pos - 2 ? pos - 2 : emit_from);
                    trailer_seen_ = true;
                    return pos;
                }
                if (count < 0 || (expected_fields_ >= 0 && count != expected_fields_)) {
                    // The bad count's bytes are emitted before the fault is recorded, so out ends
                    // where walking stopped.
                    emit_until(pos);
                    fail_field_count(count);
                    return pos;
                }
                if (count == 0) {
                    ++tuples_;
                } else {
                    fields_left_ = count;
                    state_ = State::field_length;
                }
                break;
            }
            case State::field_length: {
                // Gathers the 4 length bytes across blocks: with 3 bytes left in this block,
                // partial_size_ becomes 3, the loop ends, and the next call takes 1 more.
                const std::size_t take = std::min(size - pos, 4 - partial_size_);
                std::memcpy(partial_ + partial_size_, data + pos, take);
                partial_size_ += take;
                pos += take;
                if (partial_size_ < 4) {
                    break;
                }
                partial_size_ = 0;
                const std::int32_t length = load_be_i32(partial_);
                if (length < -1) {
                    emit_until(pos);
                    fail_field_length(length);
                    return pos;
                }
                // -1 (NULL) and 0 carry no bytes, so the field ends at once.
                if (length <= 0) {
                    end_field();
                } else {
                    data_left_ = static_cast<std::uint64_t>(length);
                    state_ = State::field_data;
                }
                break;
            }
            case State::field_data: {
                // Data bytes are only skipped here; they reach out through the final emit_until
                // together with the headers around them.
                const std::uint64_t take = std::min<std::uint64_t>(size - pos, data_left_);
                pos += static_cast<std::size_t>(take);
                data_left_ -= take;
                if (data_left_ == 0) {
                    end_field();
                }
                break;
            }
        }
    }
    // Everything walked, including part of an unfinished tuple, goes to out now; the saved state
    // lets the next call carry on mid-tuple.
    emit_until(pos);
    return pos;
}

}  // namespace zelq::streamrail
