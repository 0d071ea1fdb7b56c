#pragma once

#include "json_value.h"
#include "zelq_error.h"

#include <QString>

#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

// The rules of the description editor on plain text: what the editor shows for a stored
// description, how a field is added, how the text is checked and read back. No widgets.
namespace zelq::labelgrid {

// A description as the tags view hands it over: the stored JSON text, or an object.
using description_value = std::variant<std::string, JsonObject>;

// The editor's text could not become a description.
class DescriptionError : public Error {
public:
    using Error::Error;
};

// The text is not valid JSON: "JSON格式错误: " and the reader's description of the error.
class DescriptionFormatError : public DescriptionError {
public:
    using DescriptionError::DescriptionError;
};

// The text is valid JSON of a kind other than an object.
class DescriptionTypeError : public DescriptionError {
public:
    using DescriptionError::DescriptionError;
};

// What the dialog keeps as the current description: an absent value, the empty text and the
// display text of a NULL ("[null]") become the empty object; everything else as given.
description_value stored_description(const std::optional<description_value>& given);

// The editor's text for a stored description: valid JSON text in the indented form, other
// text as the object {"desc": text}, an object in the indented form.
QString editor_text_for(const description_value& stored);

// The editor's text after adding `field_name` with the text `default_value` (a field already
// there keeps its value and place); always in the indented form. Blank text counts as the
// empty object. Throws DescriptionFormatError for text that is not valid JSON and
// DescriptionTypeError for JSON that is not an object.
QString text_with_field(const QString& editor_text, const std::string& field_name, const std::string& default_value);

// The outcome of "验证JSON": whether it is a warning, and the box text.
struct json_check {
    bool is_warning = false;
    QString text;
};
json_check check_json_text(const QString& editor_text);

// The edited description: blank text gives the empty object, the literal null gives none, an
// object is returned with its members in order. Throws DescriptionFormatError or
// DescriptionTypeError.
std::optional<JsonObject> description_from_text(const QString& editor_text);

// The name of a JSON kind in the type errors ("数组", "字符串", ...).
std::string json_kind_name(const JsonValue& value);

}  // namespace zelq::labelgrid
