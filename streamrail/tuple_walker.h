#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelq::streamrail {

// Walks binary COPY tuples (int16 field count, then per field an int32 length and that many
// bytes, -1 for NULL with no bytes) across blocks split anywhere, without decoding a value.
// It finds the tuple boundaries, the trailer (int16 -1 where a tuple would start) and the
// framing faults: a wrong field count, a negative field length other than -1.
class TupleWalker {
public:
    // `expected_fields`: every tuple must have exactly this many fields (< 0: any number).
    // `trailer_allowed`: an int16 -1 at a tuple start ends the stream; otherwise it is a wrong
    // field count.
    TupleWalker(int expected_fields, bool trailer_allowed);

    // Walks `size` bytes. Appends the tuple bytes among them to `out` unless it is null; the
    // trailer is never appended, and a lone byte that may begin the trailer is held back until
    // the next call decides. Stops right after the trailer and returns the number of bytes
    // consumed (less than `size` when bytes follow the trailer). Consumes nothing once the
    // trailer was seen or a fault was found.
    std::size_t walk(const unsigned char* data, std::size_t size, std::string* out);

    bool failed() const noexcept { return !failure_.empty(); }
    const std::string& failure() const noexcept { return failure_; }
    bool trailer_seen() const noexcept { return trailer_seen_; }
    // True between tuples (the stream may end here, or the trailer may follow).
    bool at_tuple_boundary() const noexcept { return state_ == State::field_count && partial_size_ == 0; }
    std::uint64_t tuples() const noexcept { return tuples_; }

private:
    enum class State { field_count, field_length, field_data };

    void fail_field_count(int count);
    void fail_field_length(std::int32_t length);
    void end_field();

    int expected_fields_;
    bool trailer_allowed_;
    State state_ = State::field_count;
    unsigned char partial_[4] = {};
    std::size_t partial_size_ = 0;
    int fields_left_ = 0;
    std::uint64_t data_left_ = 0;
    std::uint64_t tuples_ = 0;
    bool trailer_seen_ = false;
    std::string failure_;
};

}  // namespace zelq::streamrail
