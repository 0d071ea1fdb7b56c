/*
 * Turns outside values into text for progress lines in the manner of Python's printing.
 * quoted_name chooses the quote character and escapes backslashes and that quote, then passes the
 * result through printable_text. The two list helpers join quoted_name results with ", " inside
 * brackets. value_text renders a JSON value by its kind, and truthy applies Python-style truth to
 * it.
 */
#include "log_text.h"

#include <text_forms.h>

namespace zelq::bundleload {

std::string quoted_name(std::string_view name) {
    const bool has_single = name.find('\'') != std::string_view::npos;
    const bool has_double = name.find('"') != std::string_view::npos;
    // For example, it's becomes "it's". A name holding both kinds of quote keeps single quotes,
    // with \' escaped.
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out(1, quote);
    for (const char c : name) {
        if (c == '\\' || c == quote)
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back(quote);
    // printable_text runs on the quoted text, so control characters are escaped after the quoting.
    return printable_text(out);
}

std::string quoted_name_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += quoted_name(names[i]);
    }
    return out + "]";
}

std::string quoted_pair_list(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out = "[";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += "(" + quoted_name(pairs[i].first) + ", " + quoted_name(pairs[i].second) + ")";
    }
    return out + "]";
}

std::string value_text(const zelq::JsonValue& value) {
    using Kind = zelq::JsonValue::Kind;
    switch (value.kind()) {
        case Kind::string:
            return printable_text(value.as_string());
        case Kind::integer:
        case Kind::big_integer:
            return value.integer_text();
        case Kind::real:
            // Reals go through floating_form, the same form used for time stamps in insert errors.
            return zelq::floating_form(value.as_double());
        case Kind::null:
            return "None";
        case Kind::boolean:
            return value.as_bool() ? "True" : "False";
        default:
            return printable_text(zelq::write_json_line(value));
    }
}

bool truthy(const zelq::JsonValue& value) {
    using Kind = zelq::JsonValue::Kind;
    switch (value.kind()) {
        case Kind::null:
            return false;
        case Kind::boolean:
            return value.as_bool();
        case Kind::integer:
            return value.as_int64() != 0;
        case Kind::big_integer:
            // A big integer counts as true without its digits being examined.
            return true;
        case Kind::real:
            return value.as_double() != 0.0;
        case Kind::string:
            return !value.as_string().empty();
        case Kind::array:
            return !value.as_array().empty();
        case Kind::object:
            return !value.as_object().empty();
    }
    // Reached only for a kind outside the cases listed above.
    return false;
}

}  // namespace zelq::bundleload
