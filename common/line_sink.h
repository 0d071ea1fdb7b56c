#pragma once

#include <functional>
#include <string>
#include <string_view>

// Where progress lines go: a callable that takes one line (without its line break).
namespace zelq {

// One line and its line break on standard output (standard error), flushed, in one piece and
// under one lock shared by all threads. A line that cannot be written is dropped: neither a
// pipe whose reader has gone (SIGPIPE is held back for the calling thread during the write)
// nor a failing stream ends the process or throws, and the next line is tried again.
void print_output_line(std::string_view line);
void print_error_line(std::string_view line);

using line_sink = std::function<void(const std::string&)>;

// Hands `text` to `sink` line by line, splitting at every "\n": "\nabc" gives "" then "abc",
// "a\n\nb" gives "a", "", "b", "" gives one empty line, "abc\n" gives "abc" then "". Without
// a sink (empty function) each line goes to print_output_line, so the output equals
// `text` + "\n" as a print of the text would write it.
void emit_lines(const line_sink& sink, std::string_view text);

// A sink that calls `inner` (standard output when empty) one line at a time under one lock
// shared by all copies of the returned sink, for use from several threads at once.
line_sink make_serialized_sink(line_sink inner);

}  // namespace zelq
