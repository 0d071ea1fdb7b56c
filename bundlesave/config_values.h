#pragma once

#include "json_value.h"

#include <libpq-fe.h>

#include <string_view>

namespace zelq::bundlesave {

// The JSON form of one configuration-table value given in the server's text form, by the
// column's type OID: integers and floats as numbers (NaN, Infinity, -Infinity for the
// non-finite), booleans, json/jsonb nested, date-times, dates and times in their fixed text
// forms, every other type as its text. A resulting string "NULL", "[null]", "null" or ""
// becomes null. Throws on text that the type's rule cannot read.
zelq::JsonValue config_value_from_text(Oid type_oid, std::string_view text);

// The null words rule alone.
bool is_null_word(std::string_view text);

}  // namespace zelq::bundlesave
