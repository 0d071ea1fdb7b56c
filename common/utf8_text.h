#pragma once

#include <cstddef>
#include <string_view>

// Lengths and cuts of UTF-8 text counted in code points, so that an emoji or a CJK extension B
// character counts as one character (as the user sees it), not as two UTF-16 units or four bytes.
namespace zelq {

// The number of code points in `text`: every byte that is not a continuation byte (10xxxxxx)
// starts one. A stray continuation byte of invalid UTF-8 is not counted.
std::size_t code_point_count(std::string_view text);

// The first `count` code points of `text` (all of it when it has no more), never cutting a
// code point in two.
std::string_view first_code_points(std::string_view text, std::size_t count);

}  // namespace zelq
