#pragma once

#include <json_value.h>
#include <line_sink.h>
#include <text_helpers.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Texts that carry values from outside (package member names, metadata values, database error
// texts) into progress lines.
namespace zelq::bundleload {

// The line forms of outside texts, shared by every library (text_helpers.h).
using zelq::is_utf8;
using zelq::printable_text;
using zelq::single_line_text;

// A name in single quotes as a Python list prints it: 'name', or "it's" when it holds a single
// quote and no double quote, otherwise with \' and \\ escaped; control characters escaped as
// by printable_text.
std::string quoted_name(std::string_view name);

// ['a', 'b'] ("[]" when empty), each name by quoted_name.
std::string quoted_name_list(const std::vector<std::string>& names);

// [('a', 'integer'), ('b', 'text')], each text by quoted_name.
std::string quoted_pair_list(const std::vector<std::pair<std::string, std::string>>& pairs);

// Hands each printed text to a line sink line by line (standard output without one).
class LineWriter {
public:
    explicit LineWriter(const zelq::line_sink& sink) : sink_(sink) {}
    void operator()(std::string_view text) const { zelq::emit_lines(sink_, text); }

private:
    const zelq::line_sink& sink_;
};

// A JSON value as it stands in a line: a text as printable_text, integers in decimal, reals in
// their shortest form ("5.0"), null "None", booleans "True"/"False", anything else as one-line
// JSON text.
std::string value_text(const zelq::JsonValue& value);

// The value's truth: false for null, false, zero, and empty texts, lists and objects.
bool truthy(const zelq::JsonValue& value);

}  // namespace zelq::bundleload
