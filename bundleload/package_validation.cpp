/*
 * Checks an export package in seven steps that PackageValidator::run calls in a fixed order. Each
 * step writes progress lines through LineWriter and records its findings in result_. The metadata,
 * configuration and NPZ steps each open the ZIP by path again. The NPZ step fills examined_ and
 * ranges_ through examine_npz_member; check_integrity then compares the examined ranges, and rate,
 * which must run last, grades the package from the error lists that the earlier steps collected.
 * Cancellation is checked between steps and for each block read, and CancelledError always passes
 * through to the caller.
 */
#include "package_validation.h"
#include "text_helpers.h"

#include "log_text.h"
#include "md5_digest.h"
#include "module_load.h"
#include "npz_reader.h"
#include "pq_connect.h"
#include "zip_reader.h"

#include <text_forms.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include <unistd.h>

namespace zelq::bundleload {

using zelq::JsonArray;
using zelq::JsonObject;
using zelq::JsonValue;

namespace {

// check_metadata looks for this exact member name with reader.find; a copy inside a folder is not
// found.
constexpr const char* kMetadataMember = "export_metadata.json";
// The metadata and configuration documents are small; this only stops a hostile member.
constexpr std::uint64_t kJsonMemberLimit = 256 * kMebibyte;
// In detailed mode only the first three NPZ members, counted in archive order among NPZ members,
// are decoded; the others only report their sizes.
constexpr std::size_t kDetailedMembers = 3;
// The divisor that turns bytes into mebibytes, e.g. 3145728 bytes gives 3.0.
constexpr double kBytesPerMebibyte = 1048576.0;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Rounded to two decimals, e.g. 1572864 bytes gives 1.5 and 1000000 bytes gives 0.95.
JsonValue mebibytes(std::uint64_t bytes) {
    return JsonValue(zelq::round_to_2(static_cast<double>(bytes) / kBytesPerMebibyte));
}

// The sum of two row counts, keeping integers integral.
JsonValue add_counts(const JsonValue& total, const JsonValue& count) {
    // A row_count that is not a number stops the configuration step; check_config catches the
    // TypeError and records it as a read failure.
    if (!total.is_number() || !count.is_number()) {
        throw TypeError("记录数不是数字: " + value_text(count));
    }
    // The sum stays an integer only when both values are plain integers and the int64 addition
    // does not overflow, e.g. 2 + 3 gives integer 5. Mixed kinds, big integers and overflowing
    // sums fall back to a double, e.g. 2 + 1.5 gives 3.5.
    if (total.kind() == JsonValue::Kind::integer && count.kind() == JsonValue::Kind::integer) {
        std::int64_t sum = 0;
        if (!__builtin_add_overflow(total.as_int64(), count.as_int64(), &sum)) {
            return JsonValue(sum);
        }
    }
    return JsonValue(total.as_double() + count.as_double());
}

// A value that is not a number never matches. Two plain integers compare exactly and two big
// integers compare by their digits; any other mix compares as doubles, so integer 120 equals
// 120.0.
bool same_number(const JsonValue& a, const JsonValue& b) {
    if (!a.is_number() || !b.is_number())
        return false;
    if (a.kind() == JsonValue::Kind::integer && b.kind() == JsonValue::Kind::integer) {
        return a.as_int64() == b.as_int64();
    }
    if (a.kind() == JsonValue::Kind::big_integer && b.kind() == JsonValue::Kind::big_integer) {
        return a.integer_text() == b.integer_text();
    }
    return a.as_double() == b.as_double();
}

// A member of an object value; nullptr for a missing key or a value that is no object.
const JsonValue* member_of(const JsonValue* object, std::string_view key) {
    return object != nullptr && object->is_object() ? object->find(key) : nullptr;
}

// `key` of a record that must be an object when present (a missing record counts as empty).
const JsonValue* optional_member(const JsonValue* object, std::string_view key, std::string_view record_name) {
    // A null record returns nullptr, so missing parents such as an absent time_range simply fall
    // through to the caller's fallback text.
    if (object == nullptr)
        return nullptr;
    if (!object->is_object()) {
        throw TypeError(std::string(record_name) + " 不是JSON对象");
    }
    return object->find(key);
}

// The fallback covers only a missing key; a value that is present, even null, is printed with
// value_text.
std::string text_or(const JsonValue* value, const char* fallback) {
    return value == nullptr ? std::string(fallback) : value_text(*value);
}

// Builds the folder tree of the member names: folders as maps, files under "_files".
JsonObject directory_structure_of(const std::vector<std::string>& names) {
    // Each name is split at every '/', e.g. "a/b/c.npz" gives ["a", "b", "c.npz"]. A trailing
    // slash as in "a/b/" leaves an empty last part, so only folders are created for it.
    JsonObject root;
    for (const auto& name : names) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (;;) {
            const std::size_t slash = name.find('/', start);
            parts.push_back(name.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
        JsonObject* current = &root;
        // Every part except the last is a folder, and missing folders are created as empty maps
        // along the way.
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            JsonValue* folder = current->find(parts[i]);
            if (folder == nullptr) {
                current->set(parts[i], JsonObject{});
                folder = current->find(parts[i]);
            }
            // A path that needs a folder where a "_files" array already sits conflicts, e.g.
            // "x/y.npz" followed by "x/_files/z". It also conflicts the other way round, when a
            // file must be added and "_files" is already a folder.
            if (!folder->is_object()) {
                throw ImportError("目录结构冲突: " + printable_text(name));
            }
            current = &folder->as_object();
        }
        if (!parts.back().empty()) {
            JsonValue* files = current->find("_files");
            if (files == nullptr) {
                current->set("_files", JsonArray{});
                files = current->find("_files");
            }
            if (!files->is_array()) {
                throw ImportError("目录结构冲突: " + printable_text(name));
            }
            // A repeated name is appended again, so a duplicated member shows up twice in the
            // list.
            files->as_array().emplace_back(parts.back());
        }
    }
    return root;
}

// Every row's time stamp must be an instant tsdata can store, not only the first and the last.
void check_time_stamp(std::uint64_t row, double time_stamp) {
    // Non-finite stamps are rejected before the range check. The reported row number is one-based,
    // so row index 0 prints as row 1.
    if (!std::isfinite(time_stamp)) {
        throw InvalidValueError("第 " + zelq::group_thousands(static_cast<unsigned long long>(row + 1)) +
                                " 行时间戳无效: " + zelq::floating_form(time_stamp));
    }
    if (!is_storable_time_stamp(time_stamp)) {
        throw InvalidValueError("第 " + zelq::group_thousands(static_cast<unsigned long long>(row + 1)) +
                                " 行时间戳超出 timestamptz 范围: " + zelq::floating_form(time_stamp));
    }
}

// A file of this process's own in the temporary location, removed with the object.
class PrivateFile {
public:
    // mkstemp replaces the X's in the pattern and creates the file, so pattern then holds the real
    // path that the destructor later removes.
    PrivateFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelq_validate_XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            throw ImportError("无法创建临时文件: " + pattern);
        path_ = pattern;
        // When fdopen fails, the constructor throws and the destructor never runs, so the
        // descriptor is closed and the file removed here.
        file_ = ::fdopen(fd, "wb");
        if (file_ == nullptr) {
            ::close(fd);
            std::remove(path_.c_str());
            throw ImportError("无法创建临时文件: " + path_);
        }
    }
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;
    // The destructor closes the stream only if close() has not already done so, and it removes the
    // file in every case.
    ~PrivateFile() {
        if (file_ != nullptr)
            std::fclose(file_);
        std::remove(path_.c_str());
    }
    void write(const char* data, std::size_t size) {
        if (std::fwrite(data, 1, size, file_) != size)
            throw ImportError("无法写入临时文件: " + path_);
    }
    // close() must come before another reader opens path(), because buffered data reaches the file
    // only on fclose; a failing flush is reported as a write error. file_ is cleared first so the
    // destructor does not close the stream twice.
    void close() {
        const int failed = std::fclose(file_);
        file_ = nullptr;
        if (failed != 0)
            throw ImportError("无法写入临时文件: " + path_);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

// The difference of two wall-clock times in seconds, read without a time zone.
double wall_clock_seconds_between(zelq::DateTime start, zelq::DateTime end) {
    // Clearing both offsets compares the two values as plain wall-clock times, e.g. 10:00+08:00
    // and 12:00+00:00 give 7200 seconds.
    start.offset_seconds = 0;
    end.offset_seconds = 0;
    return static_cast<double>(zelq::to_unix_microseconds(end) - zelq::to_unix_microseconds(start)) / 1e6;
}

// True when a is strictly before b, comparing wall-clock times without offsets.
bool earlier(const zelq::DateTime& a, const zelq::DateTime& b) {
    return wall_clock_seconds_between(b, a) < 0;
}

// What the detailed check learnt of one decoded member, for the order check.
struct ExaminedRange {
    // usable is true only for a member that decoded with at least one row; first and last are the
    // raw Unix-second samples that the scan reported.
    bool usable = false;
    double first = 0.0;
    double last = 0.0;
    bool ascending = false;
};

// path_ refers to the caller's string rather than owning a copy, so a validator must not outlive
// the path it was given.
class PackageValidator {
public:
    PackageValidator(const std::string& path, bool detailed, const zelq::line_sink& sink,
                     const zelq::CancelGroup* cancel_group)
        : path_(path), detailed_(detailed), write_(sink), cancel_group_(cancel_group) {}

    validation_result run();

private:
    bool check_file();
    bool check_zip_structure();
    void check_metadata();
    void check_config();
    void check_tsdata();
    void examine_npz_member(ZipReader& reader, std::size_t index, npz_file_entry& entry);
    void check_integrity();
    void rate();

    const std::string& path_;
    bool detailed_;
    LineWriter write_;
    const zelq::CancelGroup* cancel_group_;
    validation_result result_;
    // The member names from the structure step, in archive order.
    std::vector<std::string> names_;
    // One record per member that detailed mode examined, in the order examined, including refused
    // members; check_integrity reads it.
    std::vector<ExaminedRange> examined_;
    // The local start and end of each member that decoded with rows; check_tsdata merges them into
    // one overall range.
    std::vector<std::pair<zelq::DateTime, zelq::DateTime>> ranges_;
};

validation_result PackageValidator::run() {
    write_("=== 开始验证导出包 ===");
    write_("文件路径: " + printable_text(path_));
    write_(std::string("详细检查: ") + (detailed_ ? "是" : "否"));

    // The run's start time and path are recorded before any step, so even a record that ends early
    // carries them.
    result_.validation_time = zelq::iso_form(zelq::local_now());
    result_.file_path = path_;
    try {
        // No step starts once the run is stopped.
        if (!check_file())
            return result_;
        zelq::throw_if_cancelled(cancel_group_);
        if (!check_zip_structure())
            return result_;
        zelq::throw_if_cancelled(cancel_group_);
        check_metadata();
        zelq::throw_if_cancelled(cancel_group_);
        check_config();
        zelq::throw_if_cancelled(cancel_group_);
        check_tsdata();
        zelq::throw_if_cancelled(cancel_group_);
        check_integrity();
        zelq::throw_if_cancelled(cancel_group_);
        rate();
    } catch (const zelq::CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        // Any other exception that reaches here, such as a file_size failure or check_integrity's
        // MissingKeyError, skips the remaining steps, including rate, and marks the run as an
        // error.
        result_.overall_status = "error";
        const std::string message = "验证过程中发生错误: " + printable_text(error.what());
        write_("✗ " + message);
        result_.recommendations.push_back(message);
    }
    return result_;
}

bool PackageValidator::check_file() {
    write_("\n--- 步骤1: 基础文件检查 ---");
    std::error_code missing;
    // With an error_code, exists does not throw, so an unreadable path is reported the same way as
    // a missing one.
    if (!std::filesystem::exists(path_, missing)) {
        result_.overall_status = "error";
        result_.recommendations.emplace_back("导出文件不存在，请检查文件路径");
        write_("✗ 文件不存在: " + printable_text(path_));
        return false;
    }
    result_.file_exists = true;
    // file_size is called without an error_code, so a failure here throws and run turns it into an
    // error status.
    result_.file_size_mb = mebibytes(std::filesystem::file_size(path_));

    write_("  计算文件哈希值...");
    result_.file_hash = md5_of_file(path_, cancel_group_);
    write_("✓ 文件基础信息:");
    write_("  大小: " + value_text(result_.file_size_mb) + " MB");
    write_("  MD5: " + *result_.file_hash);
    return true;
}

bool PackageValidator::check_zip_structure() {
    write_("\n--- 步骤2: ZIP文件结构检查 ---");
    std::optional<ZipReader> reader;
    try {
        // Only an archive that cannot be opened stops the run. A failed integrity test still lists
        // the names, and rate later rates the package an error because is_valid_zip stays false.
        reader.emplace(ZipReader::open_file(path_));
    } catch (const ZipError& error) {
        const std::string text = printable_text(error.what());
        result_.zip_structure.errors = std::vector<std::string>{"无效的ZIP文件: " + text};
        write_("✗ 无效的ZIP文件: " + text);
        result_.overall_status = "error";
        return false;
    }

    if (auto damaged = reader->test_integrity(cancel_group_)) {
        // Why it was refused: unsafe name, symbolic link, encryption, CRC, ...
        const std::string text = printable_text(damaged->name) + " (" + printable_text(damaged->reason) + ")";
        result_.zip_structure.errors = std::vector<std::string>{"ZIP文件损坏: " + text};
        write_("✗ ZIP文件损坏: " + text);
    } else {
        result_.zip_structure.is_valid_zip = true;
        write_("✓ ZIP文件结构完整");
    }

    names_ = reader->names();
    result_.zip_structure.total_files = static_cast<long long>(names_.size());
    result_.zip_structure.file_list = names_;
    result_.zip_structure.directory_structure = directory_structure_of(names_);

    std::vector<std::string> top_level;
    // The top-level keys include "_files" whenever any member sits at the root of the archive.
    for (const auto& [key, value] : result_.zip_structure.directory_structure) {
        top_level.push_back(key);  // quoted_name_list escapes it
    }
    write_("✓ ZIP结构分析:");
    write_("  总文件数: " + std::to_string(names_.size()));
    write_("  顶级目录: " + quoted_name_list(top_level));
    return true;
}

void PackageValidator::check_metadata() {
    write_("\n--- 步骤3: 元数据验证 ---");
    metadata_info& metadata = result_.metadata;
    try {
        ZipReader reader = ZipReader::open_file(path_);
        const auto index = reader.find(kMetadataMember);
        if (!index) {
            metadata.errors.emplace_back("未找到元数据文件");
            write_("⚠ 未找到元数据文件");
            return;
        }
        metadata.exists = true;
        metadata.content = zelq::parse_json(reader.read_member(*index, kJsonMemberLimit));

        std::vector<std::string> missing;
        // Only the presence of these keys is checked, whatever their type; if the content is not
        // an object, all three keys count as missing.
        for (const char* key : {"export_info", "config_summary", "tsdata_summary"}) {
            if (member_of(&metadata.content, key) == nullptr)
                missing.emplace_back(key);
        }
        if (!missing.empty()) {
            const std::string list = quoted_name_list(missing);
            metadata.errors.push_back("缺少必需字段: " + list);
            write_("⚠ 元数据缺少字段: " + list);
            return;
        }
        metadata.valid = true;
        const JsonValue* export_info = metadata.content.find("export_info");
        // optional_member throws a TypeError when export_info or time_range is present but not an
        // object; the catch below records it as a read failure.
        const JsonValue* time_range = optional_member(export_info, "time_range", "export_info");
        const JsonValue* config_summary = metadata.content.find("config_summary");
        const JsonValue* tsdata_summary = metadata.content.find("tsdata_summary");
        write_("✓ 元数据结构完整");
        write_("  导出时间: " + text_or(optional_member(export_info, "export_time", "export_info"), "N/A"));
        write_("  时间范围: " + text_or(optional_member(time_range, "start", "time_range"), "N/A") + " ~ " +
               text_or(optional_member(time_range, "end", "time_range"), "N/A"));
        write_("  配置表: " + text_or(optional_member(config_summary, "total_records", "config_summary"), "0") +
               " 条记录");
        write_("  时间序列: " + text_or(optional_member(tsdata_summary, "total_rows", "tsdata_summary"), "0") +
               " 行数据");
    } catch (const std::exception& error) {
        const std::string text = printable_text(error.what());
        metadata.errors.push_back("元数据读取失败: " + text);
        write_("✗ 元数据读取失败: " + text);
    }
}

void PackageValidator::check_config() {
    write_("\n--- 步骤4: 配置数据验证 ---");
    config_data_info& config = result_.config_data;
    try {
        ZipReader reader = ZipReader::open_file(path_);
        std::optional<std::size_t> candidate;
        // The first member in archive order wins if its name contains "config", ends in ".json"
        // and does not contain "metadata", e.g. "data/config_tables.json" matches and
        // "config_metadata.json" does not.
        for (std::size_t i = 0; i < reader.members().size(); ++i) {
            const std::string& name = reader.members()[i].name;
            if (contains(name, "config") && zelq::ends_with(name, ".json") && !contains(name, "metadata")) {
                candidate = i;
                break;
            }
        }
        if (!candidate) {
            config.errors.emplace_back("未找到配置数据文件");
            write_("⚠ 未找到配置数据文件");
            return;
        }
        config.exists = true;
        const JsonValue document = zelq::parse_json(reader.read_member(*candidate, kJsonMemberLimit));
        const JsonValue* tables = member_of(&document, "tables");
        if (tables == nullptr) {
            config.errors.emplace_back("配置文件缺少tables字段");
            write_("✗ 配置文件结构异常");
            return;
        }
        // A tables value that is not an object is thrown so that the catch below records it as a
        // read failure rather than a missing field.
        if (!tables->is_object()) {
            throw TypeError("tables 不是JSON对象");
        }

        config.tables.clear();
        // The total starts as the integer 0, so that add_counts keeps integer totals integral.
        JsonValue total = 0;
        // The four tables are checked in this fixed order. Each one gets an entry even when it is
        // missing or malformed, so a finished loop leaves exactly four entries.
        for (const char* name : {"units", "metrics", "sources", "tags"}) {
            const JsonValue* table = tables->find(name);
            config_table_entry entry;
            if (table == nullptr) {
                config.tables.emplace_back(name, entry);
                config.errors.push_back(std::string("缺少") + name + "表");
                write_(std::string("  ⚠ 缺少") + name + "表");
                continue;
            }
            if (!table->is_object()) {
                throw TypeError(std::string("表 ") + name + " 的数据不是JSON对象");
            }
            entry.exists = true;
            const JsonValue* rows = table->find("data");
            const JsonValue* row_count = table->find("row_count");
            // A table needs both data and row_count; the count comes from row_count, and the
            // length of data is never checked.
            if (rows != nullptr && row_count != nullptr) {
                entry.record_count = *row_count;
                const JsonValue* columns = table->find("columns");
                entry.columns = columns != nullptr ? *columns : JsonValue(JsonArray{});
                config.tables.emplace_back(name, entry);
                total = add_counts(total, *row_count);
                write_(std::string("  ✓ ") + name + ": " + value_text(*row_count) + " 条记录");
            } else {
                entry.error = "表数据结构异常";
                config.tables.emplace_back(name, entry);
                config.errors.push_back(std::string(name) + "表数据结构异常");
                write_(std::string("  ✗ ") + name + ": 数据结构异常");
            }
        }
        config.total_records = total;
        // Any missing or malformed table leaves an error, so config_data.valid is false whenever
        // even one table fails.
        if (config.errors.empty()) {
            config.valid = true;
            write_("✓ 配置数据验证通过，总计 " + value_text(total) + " 条记录");
        } else {
            write_("⚠ 配置数据验证存在问题");
        }
    } catch (const std::exception& error) {
        const std::string text = printable_text(error.what());
        config.errors.push_back("配置数据读取失败: " + text);
        write_("✗ 配置数据读取失败: " + text);
    }
}

void PackageValidator::check_tsdata() {
    write_("\n--- 步骤5: 时间序列数据验证 ---");
    tsdata_files_info& tsdata = result_.tsdata_files;
    try {
        ZipReader reader = ZipReader::open_file(path_);
        std::vector<std::size_t> npz_members;
        // Members ending in ".npz" count from any folder, in archive order.
        for (std::size_t i = 0; i < reader.members().size(); ++i) {
            if (zelq::ends_with(reader.members()[i].name, ".npz"))
                npz_members.push_back(i);
        }
        tsdata.count = static_cast<long long>(npz_members.size());
        if (npz_members.empty()) {
            tsdata.errors.emplace_back("未找到NPZ数据文件");
            write_("⚠ 未找到NPZ数据文件");
            return;
        }
        write_("  找到 " + std::to_string(npz_members.size()) + " 个NPZ文件");

        double total_mebibytes = 0.0;
        std::vector<npz_file_entry> entries;
        for (std::size_t position = 0; position < npz_members.size(); ++position) {
            const ZipMember& member = reader.members()[npz_members[position]];
            // The total adds the unrounded sizes and rounds only once at the end, while each entry
            // is rounded on its own, so the entry sizes may not add up to the total exactly.
            total_mebibytes += static_cast<double>(member.uncompressed_size) / kBytesPerMebibyte;
            npz_file_entry entry;
            entry.filename = member.base_name();
            entry.size_mb = mebibytes(member.uncompressed_size).as_double();
            entry.compressed_size_mb = mebibytes(member.compressed_size).as_double();
            // position counts NPZ members only; npz_members[position] turns it back into the
            // member's archive index.
            if (detailed_ && position < kDetailedMembers) {
                examine_npz_member(reader, npz_members[position], entry);
            }
            entries.push_back(std::move(entry));
        }
        tsdata.total_size_mb = JsonValue(zelq::round_to_2(total_mebibytes));
        tsdata.files = std::move(entries);

        // Only successfully decoded members fill ranges_, so without detailed mode no overall time
        // range is recorded.
        if (!ranges_.empty()) {
            zelq::DateTime start = ranges_.front().first;
            zelq::DateTime end = ranges_.front().second;
            // The overall range runs from the earliest start to the latest end, and its length is
            // given in hours rounded to two decimals, e.g. 5400 seconds gives 1.5.
            for (const auto& [first, last] : ranges_) {
                if (earlier(first, start))
                    start = first;
                if (earlier(end, last))
                    end = last;
            }
            tsdata.time_range = tsdata_time_range{zelq::iso_form(start), zelq::iso_form(end),
                                                  zelq::round_to_2(wall_clock_seconds_between(start, end) / 3600.0)};
            write_("  ✓ 时间范围: " + zelq::display_form(start) + " ~ " + zelq::display_form(end));
        }
        write_("  ✓ NPZ文件总大小: " + zelq::two_decimals_form(total_mebibytes) + " MB");
    } catch (const zelq::CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        const std::string text = printable_text(error.what());
        tsdata.errors.push_back("时间序列数据验证失败: " + text);
        write_("✗ 时间序列数据验证失败: " + text);
    }
}

void PackageValidator::examine_npz_member(ZipReader& reader, std::size_t index, npz_file_entry& entry) {
    tsdata_files_info& tsdata = result_.tsdata_files;
    const ZipMember& member = reader.members()[index];
    const std::string member_name = printable_text(member.name);
    const std::string filename = printable_text(entry.filename);
    ExaminedRange examined;
    // refuse marks the entry invalid, records the error under the full member name and prints the
    // base name. It still appends an unusable record to examined_, so the continuity check fails
    // when any examined member was refused.
    auto refuse = [&](const std::string& entry_error, const std::string& text, const char* mark) {
        entry.valid = false;
        entry.error = entry_error;
        tsdata.errors.push_back(member_name + ": " + text);
        write_(std::string("    ") + mark + " " + filename + ": " + text);
        examined_.push_back(examined);
    };

    // The member goes to a private file block by block, so memory stays bounded whatever its
    // size; one that declares an implausible size is not inflated at all.
    std::optional<PrivateFile> copy;
    try {
        // The size check comes before the temporary file is created, so an implausible member is
        // never inflated.
        if (auto reason = implausible_size(member))
            throw ZipError(*reason);
        copy.emplace();
        reader.read_member(
            index,
            [this, &copy](const char* data, std::size_t size) {
                zelq::throw_if_cancelled(cancel_group_);
                copy->write(data, size);
            },
            UINT64_MAX);
        // The copy is closed before scanning so that scan_npz_file reads the fully flushed file.
        copy->close();
    } catch (const zelq::CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        const std::string text = printable_text(error.what());
        refuse(text, text, "✗");
        return;
    }
    try {
        // check_time_stamp is passed to scan_npz_file as the per-row check; an InvalidValueError
        // it raises is recorded by the catch below.
        const npz_scan samples = scan_npz_file(copy->path(), check_time_stamp);
        // A member with no rows is refused with a warning mark and gives no range.
        if (samples.rows == 0) {
            refuse("文件为空", "文件为空", "⚠");
            return;
        }
        const zelq::DateTime start = zelq::local_from_unix_seconds(samples.first);
        const zelq::DateTime end = zelq::local_from_unix_seconds(samples.last);
        entry.valid = true;
        entry.row_count = static_cast<long long>(samples.rows);
        entry.time_range = time_range_text{zelq::iso_form(start), zelq::iso_form(end)};
        entry.unique_tags = static_cast<long long>(samples.unique_tags);
        ranges_.emplace_back(start, end);
        examined.usable = true;
        examined.first = samples.first;
        examined.last = samples.last;
        examined.ascending = samples.ascending;
        examined_.push_back(examined);
        write_("    ✓ " + filename + ": " + zelq::group_thousands(static_cast<unsigned long long>(samples.rows)) +
               " 行, " + std::to_string(samples.unique_tags) + " 个标签");
    } catch (const std::exception& error) {
        const std::string text = printable_text(error.what());
        refuse("加载NPZ失败: " + text, text, "✗");
    }
}

void PackageValidator::check_integrity() {
    write_("\n--- 步骤6: 完整性检查 ---");
    // The counts are compared only when both metadata and configuration are valid. A missing
    // config_summary.total_records throws MissingKeyError, which run turns into an error status
    // before rate runs.
    if (result_.metadata.valid && result_.config_data.valid) {
        const JsonValue* summary = member_of(&result_.metadata.content, "config_summary");
        const JsonValue* stated = member_of(summary, "total_records");
        if (stated == nullptr) {
            throw MissingKeyError("元数据缺少 config_summary.total_records");
        }
        const JsonValue& counted = result_.config_data.total_records;
        // The counts match by value, e.g. a stated 120 and a counted 120 match, and so do 120 and
        // 120.0.
        if (same_number(*stated, counted)) {
            result_.integrity_checks.metadata_config_consistency = true;
            write_("  ✓ 元数据与配置数据一致 (" + value_text(counted) + " 条记录)");
        } else {
            write_("  ✗ 元数据与配置数据不一致: 元数据显示 " + value_text(*stated) + "，实际 " + value_text(counted));
            result_.recommendations.emplace_back("元数据与配置数据记录数不一致，可能数据不完整");
        }
    }

    // Continuity is claimed only when the examined members hold ascending samples and follow
    // each other without overlap.
    if (result_.tsdata_files.count > 1 && detailed_ && examined_.size() > 1) {
        bool in_order = true;
        // The loop stops at the first member that fails. Touching ranges pass because of the <=,
        // e.g. [0, 100] then [100, 200] passes, while [0, 150] then [100, 200] fails.
        for (std::size_t i = 0; i < examined_.size() && in_order; ++i) {
            const ExaminedRange& range = examined_[i];
            in_order = range.usable && range.ascending && (i == 0 || examined_[i - 1].last <= range.first);
        }
        if (in_order) {
            result_.integrity_checks.time_continuity = true;
            write_("  ✓ 时间连续性检查通过");
        } else {
            write_("  ⚠ 时间连续性检查未通过");
        }
    }
}

void PackageValidator::rate() {
    write_("\n--- 步骤7: 生成验证报告 ---");
    const std::size_t zip_errors = result_.zip_structure.errors ? result_.zip_structure.errors->size() : 0;
    const std::size_t file_errors =
        result_.metadata.errors.size() + result_.config_data.errors.size() + result_.tsdata_files.errors.size();
    // error_count includes the ZIP errors but is only printed; the status below depends on
    // file_errors alone.
    const std::size_t error_count = zip_errors + file_errors;
    auto& advice = result_.recommendations;
    // The cases are tested in order: a damaged ZIP, then missing metadata or configuration, then
    // the number of file errors (0 is excellent, 1 or 2 good, 3 or more a warning), e.g. one
    // missing table rates the package good.
    if (!result_.zip_structure.is_valid_zip) {
        result_.overall_status = "error";
        advice.emplace_back("ZIP文件损坏，无法导入");
    } else if (!result_.metadata.exists || !result_.config_data.exists) {
        // Without its metadata or its configuration a package cannot be imported as a whole;
        // the reasons follow below.
        result_.overall_status = "error";
    } else if (file_errors == 0) {
        result_.overall_status = "excellent";
        advice.emplace_back("导出包完整无误，可以正常导入");
    } else if (file_errors <= 2) {
        result_.overall_status = "good";
        advice.emplace_back("导出包基本完整，存在少量问题但可以导入");
    } else {
        result_.overall_status = "warning";
        advice.emplace_back("导出包存在多个问题，建议检查后再导入");
    }
    // These notes are added after the status advice, whatever the status is.
    if (!result_.metadata.exists)
        advice.emplace_back("缺少元数据文件，无法验证导出完整性");
    if (!result_.config_data.exists)
        advice.emplace_back("缺少配置数据，无法导入配置表");
    if (result_.tsdata_files.count == 0)
        advice.emplace_back("缺少时间序列数据文件");

    write_("✓ 验证完成");
    write_("  总体状态: " + result_.overall_status);
    write_("  文件大小: " + value_text(result_.file_size_mb) + " MB");
    write_("  配置记录: " + value_text(result_.config_data.total_records) + " 条");
    write_("  NPZ文件: " + std::to_string(result_.tsdata_files.count) + " 个");
    write_("  错误数量: " + std::to_string(error_count));
}

}  // namespace

validation_result validate_export_package(const std::string& export_file, bool detailed_check,
                                          const zelq::line_sink& line_sink, const zelq::CancelGroup* cancel_group) {
    // require_module_ready runs before the validator touches the package.
    require_module_ready();
    // The temporary validator lives until run returns, so its reference to export_file stays valid
    // for the whole run.
    return PackageValidator(export_file, detailed_check, line_sink, cancel_group).run();
}

}  // namespace zelq::bundleload
