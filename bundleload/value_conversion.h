#pragma once

#include "import_errors.h"

#include <json_value.h>

#include <string_view>

namespace zelq::bundleload {

// Turns one exported value into what a column of `column_type` takes:
//  - null and the null words "NULL", "[null]", "null" and "" give null;
//  - "integer", "int4", "bigint", "int8", "smallint", "int2": an integer (texts in base 10 with
//    optional sign and surrounding white space, reals truncated toward zero, booleans 1 and 0),
//    null when the value cannot be converted; an infinite real raises InvalidValueError;
//  - "real", "float4", "double precision", "float8", "numeric": a real, null when impossible;
//  - "boolean": booleans unchanged, else the lower-cased text form against the words
//    true/t/1/yes/y and false/f/0/no/n, null for any other text;
//  - any other type: the value's text form (reals shortest, booleans True/False, structured
//    values as JSON text).
// Type names are compared exactly, case included.
zelq::JsonValue convert_value_by_type(const zelq::JsonValue& value, std::string_view column_type);

}  // namespace zelq::bundleload
