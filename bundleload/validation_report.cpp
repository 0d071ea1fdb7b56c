/*
 * Turns a validation result record into a sectioned text report and writes it through the caller's
 * line sink. Helpers fetch required keys, throwing MissingKeyError or TypeError. Other helpers
 * build check marks, thousands-grouped numbers, status symbols, cut time texts and joined error
 * lists. Sections follow a fixed order, and each line is written as soon as it is built, so a
 * throw partway leaves the earlier lines written. The typed overload converts its argument with
 * to_json and hands it to the keyed one.
 */
#include "validation_report.h"

#include "import_errors.h"
#include "log_text.h"

#include <text_forms.h>

namespace zelq::bundleload {

using zelq::JsonObject;
using zelq::JsonValue;

namespace {

// Sixty '=' characters; the report opens with it, repeats it under the title and closes with it.
const std::string kBanner(60, '=');

// The reference points into `record` and lives only as long as it. A key that is present with a
// null value passes; only an absent key throws, naming the key.
const JsonValue& required(const JsonObject& record, std::string_view key) {
    const JsonValue* value = record.find(key);
    if (value == nullptr) {
        throw MissingKeyError("验证结果缺少字段: " + std::string(key));
    }
    return *value;
}

// A key that is present but holds no record throws TypeError rather than MissingKeyError.
const JsonObject& required_record(const JsonObject& record, std::string_view key) {
    const JsonValue& value = required(record, key);
    if (!value.is_object()) {
        throw TypeError("验证结果字段不是记录: " + std::string(key));
    }
    return value.as_object();
}

// A true value prints "✓"; false, zero, empty and absent values print "✗".
const char* check_mark(const JsonValue* value) {
    return value != nullptr && truthy(*value) ? "✓" : "✗";
}

// Inserts from the right, so each insertion only shifts characters already handled. Example
// "-1234567": the first index is 1 and the size is 8, so a comma goes in at 5 ("-1234,567") and
// then at 2 ("-1,234,567"), and 2 is not above 4, so it stops. The text is assumed to be digits
// after an optional '-'.
std::string group_digits(std::string digits) {
    const bool negative = !digits.empty() && digits.front() == '-';
    const std::size_t first = negative ? 1 : 0;
    for (std::size_t at = digits.size(); at > first + 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

// An integer with "," between groups of three digits; a real the same before its point.
std::string grouped(const JsonValue& value) {
    if (value.is_integer())
        return group_digits(value.integer_text());
    if (value.is_real()) {
        // Only the part before the first '.' or 'e' is grouped. "1234567.5" gives "1,234,567" +
        // ".5", and "1.5e+20" keeps "1" + ".5e+20". A text with neither is grouped whole.
        const std::string text = zelq::floating_form(value.as_double());
        const std::size_t end = text.find_first_of(".e");
        if (end == std::string::npos)
            return group_digits(text);
        return group_digits(text.substr(0, end)) + text.substr(end);
    }
    // Strings, booleans, null and structured values all end here, so a non-numeric record count
    // stops the report.
    throw TypeError("无法按千位分组显示: " + value_text(value));
}

// Only ASCII letters change; bytes of multibyte characters pass through untouched.
std::string upper_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// A non-string status, or any other word, gets the white circle. Comparison is exact, so "Good" is
// not "good".
const char* status_symbol(const JsonValue& status) {
    if (status.is_string()) {
        const std::string& text = status.as_string();
        if (text == "excellent")
            return "🟢";
        if (text == "good")
            return "🟡";
        if (text == "warning")
            return "🟠";
        if (text == "error")
            return "🔴";
    }
    return "⚪";
}

// The first `count` characters (code points) of a text.
std::string first_characters(const std::string& text, std::size_t count) {
    // After each step the loop skips UTF-8 continuation bytes (10xxxxxx), so the cut never splits
    // a character. Example: "é1" with count 1 advances to 1, sees a continuation byte, moves to 2
    // and returns "é". A text shorter than `count` comes back whole.
    std::size_t at = 0;
    while (at < text.size() && count > 0) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
        --count;
    }
    return text.substr(0, at);
}

// A non-array value prints as its own text. An array's elements are joined with "; ", and an empty
// array gives "".
std::string joined_texts(const JsonValue& list) {
    std::string text;
    if (!list.is_array())
        return value_text(list);
    for (std::size_t i = 0; i < list.as_array().size(); ++i) {
        if (i > 0)
            text += "; ";
        text += value_text(list.as_array()[i]);
    }
    return text;
}

}  // namespace

void print_validation_report(const JsonObject& result, const zelq::line_sink& line_sink) {
    auto write = [&line_sink](std::string_view text) { zelq::emit_lines(line_sink, text); };
    // Every error the rating counts is listed under its section.
    auto write_errors = [&write](const JsonValue* errors) {
        // An absent or falsy error value prints no line. Here zip_structure and config_data errors
        // are looked up as optional, while metadata and tsdata_files errors use required and throw
        // when absent.
        if (errors != nullptr && truthy(*errors))
            write("  错误: " + joined_texts(*errors));
    };

    write("\n" + kBanner);
    write("导出包验证报告");
    write(kBanner);

    write("\n📁 基础信息:");
    // The four keys are read in this order, so a missing later key throws after the earlier lines
    // are already written.
    write("  文件路径: " + value_text(required(result, "file_path")));
    write("  文件大小: " + value_text(required(result, "file_size_mb")) + " MB");
    write("  文件哈希: " + value_text(required(result, "file_hash")));
    write("  验证时间: " + value_text(required(result, "validation_time")));

    const JsonValue& status = required(result, "overall_status");
    // The symbol comes from the raw status and the shown word is upper-cased: "warning" prints 🟠
    // and "WARNING".
    write("\n" + std::string(status_symbol(status)) + " 总体状态: " + upper_ascii(value_text(status)));

    const JsonObject& zip = required_record(result, "zip_structure");
    write("\n📦 ZIP结构:");
    // Taking the address of a required() result never yields null, so check_mark's null branch
    // only matters for optional lookups.
    write(std::string("  有效性: ") + check_mark(&required(zip, "is_valid_zip")));
    write("  文件总数: " + value_text(required(zip, "total_files")));
    write_errors(zip.find("errors"));

    const JsonObject& metadata = required_record(result, "metadata");
    write("\n📄 元数据:");
    write(std::string("  存在: ") + check_mark(&required(metadata, "exists")));
    write(std::string("  有效: ") + check_mark(&required(metadata, "valid")));
    write_errors(&required(metadata, "errors"));

    const JsonObject& config = required_record(result, "config_data");
    write("\n⚙️  配置数据:");
    write(std::string("  存在: ") + check_mark(&required(config, "exists")));
    write(std::string("  有效: ") + check_mark(&required(config, "valid")));
    // Goes through grouped, so a total such as 1234567 prints "1,234,567", and a non-numeric total
    // throws TypeError.
    write("  总记录数: " + grouped(required(config, "total_records")));
    write_errors(config.find("errors"));
    const JsonValue& tables = required(config, "tables");
    // A falsy tables value skips the details block entirely. Any other value must be a record.
    if (truthy(tables)) {
        if (!tables.is_object()) {
            throw TypeError("验证结果字段不是记录: tables");
        }
        write("  配置表详情:");
        // Tables print in the order the JsonObject iterates them.
        for (const auto& [name, entry] : tables.as_object()) {
            if (!entry.is_object()) {
                throw TypeError("配置表条目不是记录: " + printable_text(name));
            }
            const JsonObject& table = entry.as_object();
            const std::string label = "    " + printable_text(name) + ": ";
            const JsonValue* exists = table.find("exists");
            // There are three outcomes: an existing table with record_count prints the grouped
            // count; an existing table without one prints ✗ with its error text or the default; a
            // false or absent exists prints "not present". A non-numeric record_count makes
            // grouped throw.
            if (exists != nullptr && truthy(*exists)) {
                if (const JsonValue* count = table.find("record_count")) {
                    write(label + grouped(*count) + " 条记录");
                } else {
                    const JsonValue* error = table.find("error");
                    write(label + "✗ " + (error != nullptr ? value_text(*error) : std::string("未知错误")));
                }
            } else {
                write(label + "✗ 不存在");
            }
        }
    }

    const JsonObject& tsdata = required_record(result, "tsdata_files");
    write("\n📈 时间序列数据:");
    write("  NPZ文件数: " + value_text(required(tsdata, "count")));
    write("  总大小: " + value_text(required(tsdata, "total_size_mb")) + " MB");
    const JsonValue* time_range = tsdata.find("time_range");
    // time_range is optional and skipped when falsy. start, end and duration_hours are then all
    // required.
    if (time_range != nullptr && truthy(*time_range)) {
        if (!time_range->is_object()) {
            throw TypeError("验证结果字段不是记录: time_range");
        }
        const JsonObject& range = time_range->as_object();
        // Each endpoint is cut to its first 19 characters, so any longer tail is dropped.
        write("  时间范围: " + first_characters(value_text(required(range, "start")), 19) + " ~ " +
              first_characters(value_text(required(range, "end")), 19));
        write("  持续时间: " + value_text(required(range, "duration_hours")) + " 小时");
    }
    write_errors(&required(tsdata, "errors"));

    const JsonObject& integrity = required_record(result, "integrity_checks");
    write("\n🔍 完整性检查:");
    write(std::string("  元数据一致性: ") + check_mark(&required(integrity, "metadata_config_consistency")));
    write(std::string("  时间连续性: ") + check_mark(&required(integrity, "time_continuity")));
    const JsonValue& completeness = required(integrity, "data_completeness");
    // Only a number is accepted, and it prints with one decimal: 87 gives "87.0%".
    if (!completeness.is_number()) {
        throw TypeError("数据完整度不是数字: " + value_text(completeness));
    }
    write("  数据完整度: " + zelq::fixed_decimals_form(completeness.as_double(), 1) + "%");

    const JsonValue& recommendations = required(result, "recommendations");
    // A falsy value prints no section. An array is numbered from 1, and any other value prints as
    // a single item 1.
    if (truthy(recommendations)) {
        write("\n💡 建议:");
        if (recommendations.is_array()) {
            const auto& items = recommendations.as_array();
            for (std::size_t i = 0; i < items.size(); ++i) {
                write("  " + std::to_string(i + 1) + ". " + value_text(items[i]));
            }
        } else {
            write("  1. " + value_text(recommendations));
        }
    }
    write("\n" + kBanner);
}

// The typed result is turned into the keyed record first, so the key checks above apply to it too.
void print_validation_report(const validation_result& result, const zelq::line_sink& line_sink) {
    print_validation_report(result.to_json(), line_sink);
}

}  // namespace zelq::bundleload
