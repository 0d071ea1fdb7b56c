#pragma once

#include <functional>
#include <string>
#include <string_view>

// Where progress lines go: a callable that takes one line (without its line break).
namespace zelq {

using line_sink = std::function<void(const std::string&)>;

// Hands `text` to `sink` line by line, splitting at every "\n": "\nabc" gives "" then "abc",
// "a\n\nb" gives "a", "", "b", "" gives one empty line, "abc\n" gives "abc" then "". Without
// a sink (empty function) each line goes to standard output followed by "\n" and is flushed,
// so the output equals `text` + "\n" as a print of the text would write it.
void emit_lines(const line_sink& sink, std::string_view text);

// A sink that calls `inner` (standard output when empty) one line at a time under one lock
// shared by all copies of the returned sink, for use from several threads at once.
line_sink make_serialized_sink(line_sink inner);

}  // namespace zelq
