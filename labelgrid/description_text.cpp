/*
 * Moves a tag description between its stored form and the editor's text. Stored strings and
 * objects become indented JSON through write_json_document, so all editor text shares one layout.
 * Editor text comes back through read_editor_json, which treats blank text as the empty object and
 * turns reader failures into DescriptionFormatError. Callers that need an object reject other
 * kinds with DescriptionTypeError, whose message ends in the kind's name from json_kind_name.
 */
#include "description_text.h"

#include "labelgrid_texts.h"

namespace zelq::labelgrid {

namespace {

QString indented(const JsonValue& value) {
    return QString::fromStdString(write_json_document(value));
}

// Reads the trimmed editor text; blank text reads as the empty object.
JsonValue read_editor_json(const QString& editor_text) {
    // Trimming first means text of only spaces and newlines also counts as blank.
    const QString trimmed = editor_text.trimmed();
    if (trimmed.isEmpty()) {
        return JsonObject{};
    }
    try {
        return parse_json(trimmed.toStdString());
    } catch (const JsonParseError& failure) {
        throw DescriptionFormatError(std::string(texts::JSON_FORMAT_ERROR_PREFIX) + failure.what());
    }
}

[[noreturn]] void throw_not_an_object(const JsonValue& value) {
    throw DescriptionTypeError(std::string(texts::NOT_AN_OBJECT_PREFIX) + json_kind_name(value));
}

}  // namespace

std::string json_kind_name(const JsonValue& value) {
    switch (value.kind()) {
        case JsonValue::Kind::null:
            return "null";
        case JsonValue::Kind::boolean:
            return "布尔值";
        case JsonValue::Kind::integer:
        case JsonValue::Kind::big_integer:
        case JsonValue::Kind::real:
            return "数字";
        case JsonValue::Kind::string:
            return "字符串";
        case JsonValue::Kind::array:
            return "数组";
        case JsonValue::Kind::object:
            return "对象";
    }
    // Reached only for a kind value outside the listed enumerators.
    return "未知类型";
}

description_value stored_description(const std::optional<description_value>& given) {
    if (!given) {
        return JsonObject{};
    }
    if (const auto* text = std::get_if<std::string>(&*given)) {
        // "[null]" is the display text of a NULL cell, so it is treated the same as no
        // description.
        if (text->empty() || *text == texts::NULL_DESCRIPTION_TEXT) {
            return JsonObject{};
        }
    }
    return *given;
}

QString editor_text_for(const description_value& stored) {
    if (const auto* object = std::get_if<JsonObject>(&stored)) {
        return indented(*object);
    }
    const std::string& text = std::get<std::string>(stored);
    try {
        return indented(parse_json(text));
    } catch (const JsonParseError&) {
        // Text that is not JSON is kept as the value of "desc" rather than lost.
        return indented(JsonObject{{"desc", text}});
    }
}

QString text_with_field(const QString& editor_text, const std::string& field_name, const std::string& default_value) {
    JsonValue value = read_editor_json(editor_text);
    if (!value.is_object()) {
        throw_not_an_object(value);
    }
    JsonObject& object = value.as_object();
    if (!object.contains(field_name)) {
        // push_back appends the new field at the end; an existing field keeps its value and place.
        object.push_back(field_name, default_value);
    }
    return indented(value);
}

json_check check_json_text(const QString& editor_text) {
    const QString trimmed = editor_text.trimmed();
    if (trimmed.isEmpty()) {
        return {false, QString::fromUtf8(texts::JSON_EMPTY)};
    }
    try {
        parse_json(trimmed.toStdString());
        // Only text that fails to parse is a warning. Empty and valid text are both plain notices,
        // and any JSON kind counts as valid, not only an object.
        return {false, QString::fromUtf8(texts::JSON_VALID)};
    } catch (const JsonParseError& failure) {
        return {true, QString::fromUtf8(texts::JSON_INVALID_PREFIX) + QString::fromUtf8(failure.what())};
    }
}

std::optional<JsonObject> description_from_text(const QString& editor_text) {
    JsonValue value = read_editor_json(editor_text);
    if (value.is_null()) {
        // The literal null means no description, unlike blank text, which gives the empty object.
        return std::nullopt;
    }
    if (!value.is_object()) {
        throw_not_an_object(value);
    }
    return std::move(value.as_object());
}

}  // namespace zelq::labelgrid
