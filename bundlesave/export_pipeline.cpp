/*
 * Runs one package export on the calling thread. ExportRun::run creates the output folder and a
 * temporary ".zip.part" file next to the final path. It then adds the configuration document, one
 * packed member per chunk and the metadata member through a PackageWriter, and closes and renames
 * the file. Chunks are read ahead through ChunkReadAhead, on extra connections from a SessionTwin
 * when it is usable. Their log lines are held back and replayed here in list order, where each
 * chunk is also written and recorded in result_. Configuration failures return a bare error
 * record; any other exception ends in fatal_failure, which abandons the writer and removes the
 * temporary folder and file.
 */
#include "export_pipeline.h"

#include "temp_directory.h"

#include "elapsed.h"

#include "bundlesave_module.h"
#include "chunk_read_ahead.h"
#include "chunk_readers.h"
#include "config_export.h"
#include "package_layout.h"
#include "package_writer.h"
#include "session_twin.h"

#include "binary_export.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

namespace zelq::bundlesave {

namespace fs = std::filesystem;
using Clock = zelq::SteadyClock;
using zelq::emit_lines;
using zelq::streamrail::SampleArray;

namespace {

// Wraps the optional progress callback so that only cancellation escapes from it.
struct ProgressReporter {
    const progress_callback& callback;
    // A CancelledError of the callback stops the export; its other failures change nothing.
    void operator()(const export_progress_info& info) const {
        // An empty callback means no progress is reported.
        if (!callback)
            return;
        try {
            callback(info);
        } catch (const zelq::CancelledError&) {
            throw;
        } catch (...) {
        }
    }
    // The last report of a run: nothing it throws matters any more.
    void last(const export_progress_info& info) const noexcept {
        // Even a CancelledError from the final report is swallowed, so the finished result is
        // still returned.
        try {
            (*this)(info);
        } catch (...) {
        }
    }
};

export_progress_info stage(const char* name) {
    export_progress_info info;
    info.stage = name;
    return info;
}

// A new empty file with a unique name in `directory`, created exclusively so that concurrent
// exports never share one.
std::string create_temporary_package(const std::string& directory) {
    // The seed mixes two random_device draws with the process id, so runs started together rarely
    // try the same name.
    std::random_device entropy;
    std::mt19937_64 generator((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy() ^
                              static_cast<std::uint64_t>(::getpid()));
    // Up to 100 names are tried; only EEXIST leads to another attempt, and any other open error is
    // thrown at once with its strerror text.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[17];
        // Sixteen hex digits plus the terminating NUL fill the 17-byte buffer exactly.
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(generator()));
        const std::string path = (fs::path(directory) / (std::string(".zelq_export_") + suffix + ".zip.part")).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            throw ExportError(std::string(std::strerror(errno)) + ": '" + path + "'");
        }
    }
    throw ExportError("无法创建临时ZIP文件: " + directory);
}

std::string create_temporary_config_directory() {
    try {
        // Temporary-folder failures become ExportError so the run handles them like every other
        // export failure.
        return zelq::create_private_temp_dir("zelq_config_");
    } catch (const zelq::TempDirectoryError& error) {
        throw ExportError(error.what());
    }
}

// Removes each path (a file, or a folder with its content); returns how many were removed.
int remove_temporary_paths(const std::vector<std::string>& paths, const zelq::line_sink& out) {
    int removed = 0;
    for (const auto& path : paths) {
        try {
            // symlink_status is used so a symbolic link is removed itself rather than followed.
            const fs::file_status status = fs::symlink_status(path);
            if (fs::is_regular_file(status) || fs::is_symlink(status)) {
                fs::remove(path);
            } else if (fs::is_directory(status)) {
                fs::remove_all(path);
            } else {
                // A missing path or another file kind is neither removed nor counted.
                continue;
            }
            ++removed;
        } catch (const std::exception& error) {
            // A removal failure is only logged; the remaining paths are still tried.
            emit_lines(out, "⚠ 清理临时文件失败 " + path + ": " + error.what());
        }
    }
    return removed;
}

void remove_incomplete_package(const std::string& path, const zelq::line_sink& out) {
    if (path.empty())
        return;
    // The error_code form makes a failed status query count as no file; an empty path means the
    // package was already renamed or never created.
    std::error_code ignored;
    if (!fs::exists(fs::symlink_status(path, ignored)))
        return;
    try {
        fs::remove(path);
        emit_lines(out, "✓ 不完整的ZIP文件已删除");
    } catch (const std::exception& error) {
        emit_lines(out, std::string("⚠ 清理不完整ZIP文件失败: ") + error.what());
    }
}

// When the tags span at most 2^26 values, a bitmap of that many bits (at most 8 MiB) marks each
// tag; otherwise a sorted copy is deduplicated. Example: tags {5, 7, 5} give low 5, high 7, span 3
// and 2 distinct tags.
std::int64_t count_distinct_tags(const std::vector<std::int32_t>& tags) {
    if (tags.empty())
        return 0;
    const auto [low, high] = std::minmax_element(tags.begin(), tags.end());
    // Computed in 64 bits because the full int32 range gives a span of 2^32, which does not fit in
    // int32.
    const std::int64_t span = static_cast<std::int64_t>(*high) - *low + 1;
    if (span <= (std::int64_t{1} << 26)) {
        std::vector<bool> seen(static_cast<std::size_t>(span));
        std::int64_t distinct = 0;
        for (const std::int32_t tag : tags) {
            // auto here is the vector<bool> proxy reference, so assigning true writes into seen.
            auto bit = seen[static_cast<std::size_t>(static_cast<std::int64_t>(tag) - *low)];
            if (!bit) {
                bit = true;
                ++distinct;
            }
        }
        return distinct;
    }
    std::vector<std::int32_t> sorted(tags);
    std::sort(sorted.begin(), sorted.end());
    return std::unique(sorted.begin(), sorted.end()) - sorted.begin();
}

// Sample arrays whose chunks are packed, kept for the next reads: a reader fills the room an
// earlier chunk left instead of allocating and faulting in fresh memory for every chunk. No more
// arrays exist than chunks were unpacked at one time, and each keeps the room of the largest
// chunk it held.
class SpareArrays {
public:
    explicit SpareArrays(std::size_t limit) : limit_(limit) {}

    // Hands out a previously used array when one is kept, otherwise a new empty one; the mutex is
    // needed because reader and packing threads call take and give concurrently.
    SampleArray take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.empty())
            return {};
        SampleArray samples = std::move(spare_.back());
        spare_.pop_back();
        return samples;
    }
    // The array is cleared before it is kept; one that would exceed the limit is simply dropped.
    void give(SampleArray samples) {
        samples.clear();
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.size() < limit_)
            spare_.push_back(std::move(samples));
    }

private:
    std::mutex mutex_;
    std::vector<SampleArray> spare_;
    std::size_t limit_;
};

// The member and figures of a chunk's samples.
packed_chunk pack_chunk(const SampleArray& samples) {
    // front() and back() need at least one sample; read_chunk stores samples only when the chunk
    // is not empty.
    packed_chunk packed;
    packed.rows = static_cast<std::int64_t>(samples.size());
    packed.member = PackageWriter::pack_npz(samples);
    packed.first_timestamp = zelq::iso_form(zelq::local_from_unix_seconds(samples.time_stamp.front()));
    packed.last_timestamp = zelq::iso_form(zelq::local_from_unix_seconds(samples.time_stamp.back()));
    packed.unique_tag_count = count_distinct_tags(samples.tag_id);
    return packed;
}

// Packs the samples of `reading` into its member, noting a failure as the reading's; the
// samples' array goes to `spare`.
void pack_reading(chunk_reading& reading, SpareArrays& spare) {
    // A packing failure is stored rather than thrown so write_chunk reports it in the chunk's
    // turn. The samples always go back to the spare arrays and are reset, so a reading is never
    // packed twice.
    const Clock::time_point started = Clock::now();
    try {
        reading.packed = pack_chunk(*reading.samples);
    } catch (const std::exception& error) {
        reading.packing_error = error.what();
    }
    spare.give(std::move(*reading.samples));
    reading.samples.reset();
    // Adds the packing time to the reading time already stored by read_chunk.
    reading.work_milliseconds += zelq::milliseconds_since(started);
}

// Everything of one call that the steps share.
class ExportRun {
public:
    // reader_connections is clamped to at least 1 before the spare limit is derived from it: four
    // readers keep at most 2 × 4 + 1 = 9 arrays.
    ExportRun(PGconn* conn, const zelq::DateTime& start, const zelq::DateTime& end, const std::string& output_dir,
              const std::string& export_name, const progress_callback& progress, const zelq::line_sink& out,
              int reader_connections, zelq::CancelGroup* cancel_group)
        : conn_(conn),
          start_(start),
          end_(end),
          output_dir_(output_dir),
          export_name_(export_name),
          report_{progress},
          out_(out),
          reader_connections_(std::max(1, reader_connections)),
          cancel_group_(cancel_group),
          spare_(2 * static_cast<std::size_t>(reader_connections_) + 1) {}

    export_result run();

private:
    // A distinct type so run can tell a failed configuration step, which returns
    // configuration_failed, from a fatal failure of any later step.
    struct ConfigurationFailure : ExportError {
        using ExportError::ExportError;
    };

    void print(std::string_view text) const { emit_lines(out_, text); }

    void export_configuration();
    void export_chunks();
    chunk_reading read_chunk(PGconn* conn, std::size_t index);
    void write_chunk(std::size_t index, chunk_reading& reading);
    void export_metadata();
    void finish_package();
    void remove_leftovers();
    export_result configuration_failed(const std::string& message);
    export_result fatal_failure(const std::string& cause);

    PGconn* conn_;
    zelq::DateTime start_;
    zelq::DateTime end_;
    std::string output_dir_;
    std::string export_name_;
    ProgressReporter report_;
    zelq::line_sink out_;
    int reader_connections_;
    zelq::CancelGroup* cancel_group_;

    SpareArrays spare_;
    // tsdata's value type, asked once for all chunks (unset when that failed: each chunk asks).
    std::optional<std::string> value_type_;

    export_result result_;
    // Temporary folders to remove when the run ends, successfully or not.
    std::vector<std::string> cleanup_;
    // Path of the unfinished package; cleared once it has been renamed to its final name.
    std::string temporary_package_;
    // Set from the creation of the temporary package until it is closed or abandoned.
    std::unique_ptr<PackageWriter> package_;
    std::vector<chunk_row> chunks_;
    // (list position, chunk name): reads run ahead of writes, so failures arrive out of order.
    std::vector<std::pair<std::size_t, std::string>> failed_chunks_;
};

export_result ExportRun::run() {
    // Preparation: failures here reach the caller.
    const fs::path directory(output_dir_);
    if (!fs::exists(directory)) {
        fs::create_directories(directory);
        print("创建输出目录: " + output_dir_);
    }
    result_.export_time = zelq::iso_form(zelq::local_now());
    result_.time_range_start = zelq::iso_form(start_);
    result_.time_range_end = zelq::iso_form(end_);
    result_.final_zip_path = package_path(output_dir_, export_name_);
    // Stays "in_progress" until run ends with "success" or fatal_failure sets "error".
    result_.status = "in_progress";

    try {
        print("\n=== 开始优化的ZELQ导出 ===");
        export_progress_info started = stage("start");
        started.start = result_.time_range_start;
        started.end = result_.time_range_end;
        started.output_dir = output_dir_;
        started.export_name = export_name_;
        report_(started);

        print("时间范围: " + zelq::display_form(start_) + " 到 " + zelq::display_form(end_));
        print("最终文件: " + result_.final_zip_path);
        print("优化策略: 流式压缩 + 内存缓冲区，样本直接写入导出包，最大化性能");

        // Created inside the output folder so that the final rename stays within one folder.
        temporary_package_ = create_temporary_package(output_dir_);
        package_ = std::make_unique<PackageWriter>(temporary_package_);

        try {
            export_configuration();
        } catch (const ConfigurationFailure& failure) {
            // A configuration read that the cancel broke is a stopped export, not a failed table.
            if (zelq::is_cancelled(cancel_group_))
                throw zelq::CancelledError();
            return configuration_failed(failure.what());
        }
        // Checked between steps so a cancel that arrives after a step has finished still stops the
        // run before the next one.
        zelq::throw_if_cancelled(cancel_group_);
        export_chunks();
        zelq::throw_if_cancelled(cancel_group_);
        export_metadata();
        finish_package();
    } catch (const std::exception& error) {
        return fatal_failure(error.what());
    } catch (...) {
        return fatal_failure("未知错误");
    }

    // Reached only after the package was renamed; cleanup_ holds the configuration folder.
    print("\n--- 清理临时文件 ---");
    const int removed = remove_temporary_paths(cleanup_, out_);
    print("✓ 已清理 " + std::to_string(removed) + " 个临时文件/目录（配置导出的临时目录）");
    result_.status = "success";

    // Falls back to zero when no configuration record was stored.
    const std::int64_t config_records = result_.config_export ? result_.config_export->total_records : 0;
    print("\n=== 优化导出完成 ===");
    print("导出文件: " + result_.final_zip_path);
    print("文件大小: " + zelq::two_decimals_form(result_.total_size_mb) + " MB");
    print("配置表: " + zelq::group_thousands(static_cast<long long>(config_records)) + " 条记录");
    print("时间序列: " + std::to_string(result_.tsdata_export.exported_chunks.size()) + " 个chunks, " +
          zelq::group_thousands(static_cast<long long>(result_.tsdata_export.total_rows)) + " 行数据");
    print("优化效果: 样本不经临时文件，纯内存缓冲区操作，最大化I/O性能");

    export_progress_info completed = stage("completed");
    completed.status = "success";
    completed.summary = result_;
    // Sent through last so that a throwing callback cannot turn a finished export into a failure.
    report_.last(completed);
    return result_;
}

void ExportRun::export_configuration() {
    print("\n--- 步骤1: 导出配置表到ZIP ---");
    // The folder is recorded in cleanup_ at once, so every later exit removes it.
    const std::string config_directory = create_temporary_config_directory();
    cleanup_.push_back(config_directory);

    report_(stage("config_export_start"));
    config_export_result config;
    std::string member_name;
    try {
        config = export_zelq_config(conn_, config_directory, out_);
        // Each of the three checks below prints its message and becomes a ConfigurationFailure.
        if (!config.succeeded()) {
            const std::string message =
                "配置表导出失败: " + (config.message.empty() ? std::string("未知错误") : config.message);
            print("✗ " + message);
            throw ConfigurationFailure(message);
        }
        // Stored before the zero-table check, but configuration_failed returns a fresh record, so
        // it is not reported.
        result_.config_export = config;
        // A package without a single configuration table is no usable export.
        if (config.successful_exports == 0) {
            const std::string message = "配置表导出失败: 4 个配置表全部导出失败";
            print("✗ " + message);
            throw ConfigurationFailure(message);
        }
        if (!fs::exists(config.output_file)) {
            const std::string message = "配置表导出失败: 配置文件不存在: " + config.output_file;
            print("✗ " + message);
            throw ConfigurationFailure(message);
        }
        member_name = kConfigMemberPrefix + fs::path(config.output_file).filename().string();
        package_->add_file(member_name, config.output_file);
        print("✓ 配置表已添加到ZIP: " + member_name);
    } catch (const ConfigurationFailure&) {
        // Rethrown unchanged so that an earlier configuration failure or a cancellation is not
        // wrapped again as an exception of this step.
        throw;
    } catch (const zelq::CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        const std::string message = std::string("配置表导出异常: ") + error.what();
        print("✗ " + message);
        throw ConfigurationFailure(message);
    }
    export_progress_info done = stage("config_export_done");
    done.file = member_name;
    done.tables = config.tables;
    done.total_records = config.total_records;
    report_(done);
}

void ExportRun::export_chunks() {
    print("\n--- 步骤2: 流式导出时间序列数据到ZIP ---");
    // A failure to list the chunks propagates to run and ends in fatal_failure.
    chunks_ = list_valid_chunks(conn_, start_, end_);
    result_.tsdata_export.total_chunks = static_cast<std::int64_t>(chunks_.size());
    export_progress_info prepared = stage("chunks_prepared");
    prepared.total_chunks = result_.tsdata_export.total_chunks;
    report_(prepared);

    // Finding no chunks is not a failure: the package then holds the configuration and metadata
    // only.
    if (chunks_.empty()) {
        print("没有找到需要导出的chunks");
        return;
    }
    print("开始流式导出 " + std::to_string(chunks_.size()) + " 个chunks...");
    try {
        // When the detection fails for a reason other than cancellation, value_type_ stays unset
        // and the run continues.
        value_type_ = zelq::streamrail::detect_value_type(conn_, "tsdata");
    } catch (const std::exception&) {
        zelq::throw_if_cancelled(cancel_group_);
    }

    // Chunks are read ahead on the caller's connection and a few more like it while earlier ones
    // are compressed and written; each chunk's lines are held back until its turn, so the log,
    // the stages and the members come in list order as in a run that handles one chunk after
    // the other.
    std::optional<SessionTwin> twin;
    if (reader_connections_ > 1 && chunks_.size() > 1)
        twin.emplace(conn_);
    // An unusable twin leaves all reading to the caller's connection.
    const int extra_readers = twin && twin->usable() ? reader_connections_ - 1 : 0;
    // With several readers each has its chunks packed on a thread of its own while it reads the
    // next; one reader leaves that to this thread, which then packs one chunk while the next is
    // read.
    ChunkReadAhead::finish_function pack;
    // Left empty with a single reader, in which case this thread packs each reading in the loop
    // below.
    if (extra_readers > 0) {
        pack = [this](chunk_reading& reading) {
            if (reading.samples)
                pack_reading(reading, spare_);
        };
    }
    ChunkReadAhead ahead(
        conn_, chunks_.size(), extra_readers, [this, &twin] { return twin->open(cancel_group_); },
        [this](PGconn* conn, std::size_t index) { return read_chunk(conn, index); }, pack);
    for (std::size_t index = 0; index < chunks_.size(); ++index) {
        zelq::throw_if_cancelled(cancel_group_);
        // Readings are taken strictly by list position, whatever order the readers finish in.
        chunk_reading reading = ahead.take(index);
        // A chunk whose read the cancel broke is no failure of the chunk: the export stops.
        zelq::throw_if_cancelled(cancel_group_);
        // The lines held back by read_chunk appear only now, so the log follows list order.
        for (const auto& line : reading.lines)
            emit_lines(out_, line);
        // A read failure is recorded with its 1-based position and the loop goes on, so the
        // remaining chunks are still written.
        if (reading.failed)
            failed_chunks_.emplace_back(index + 1, chunks_[index].chunk_name);
        // Samples still present here mean that no reader thread packed them.
        if (reading.samples)
            pack_reading(reading, spare_);
        // Neither is set for a failed read or an empty chunk, so an empty chunk gets no member and
        // counts as no failure.
        if (reading.packed || reading.packing_error)
            write_chunk(index, reading);
        // Frees the read-ahead to move past this position.
        ahead.release_through(index);
    }

    // A package that silently lacks chunks would pass for a complete export.
    if (!failed_chunks_.empty()) {
        // Sorting by position lists the failed chunks in list order: failures at positions 3 and 1
        // give "2 个chunk导出失败: <name1>, <name3>", which ends the run through fatal_failure.
        std::sort(failed_chunks_.begin(), failed_chunks_.end());
        std::string names;
        for (const auto& failed : failed_chunks_)
            names += (names.empty() ? "" : ", ") + failed.second;
        throw ExportError(std::to_string(failed_chunks_.size()) + " 个chunk导出失败: " + names);
    }
}

// Runs on a reader thread: touches nothing of the run but its own arguments, the chunk list, the
// value type and the spare arrays.
chunk_reading ExportRun::read_chunk(PGconn* conn, std::size_t index) {
    zelq::throw_if_cancelled(cancel_group_);  // handed out by take() to stop the run
    const chunk_row& chunk = chunks_[index];
    chunk_reading reading;
    // Every line of the read goes into reading.lines instead of out_, so a reader thread never
    // prints.
    const zelq::line_sink held = [&reading](const std::string& line) { reading.lines.push_back(line); };
    emit_lines(held, "\n[" + std::to_string(index + 1) + "/" + std::to_string(chunks_.size()) +
                         "] 正在处理chunk: " + chunk.chunk_name);
    emit_lines(held,
               "  时间范围: " + zelq::display_form(chunk.range_start) + " ~ " + zelq::display_form(chunk.range_end));
    const Clock::time_point started = Clock::now();
    try {
        SampleArray samples = spare_.take();
        export_tsdata_via_copy(conn, chunk.range_start, chunk.range_end, samples, value_type_, held);
        // An empty chunk gives its array back at once and only warns.
        if (samples.empty()) {
            emit_lines(held, "  警告: chunk " + chunk.chunk_name + " 没有数据");
            spare_.give(std::move(samples));
        } else {
            reading.samples = std::move(samples);
        }
    } catch (const std::exception& error) {
        // A read broken by a cancel is caught here too; the check after take() in export_chunks
        // then stops the run.
        emit_lines(held, "  ✗ 处理chunk " + chunk.chunk_name + " 失败: " + error.what());
        reading.failed = true;
    }
    // Covers only the read; pack_reading and write_chunk add their own times.
    reading.work_milliseconds = zelq::milliseconds_since(started);
    return reading;
}

void ExportRun::write_chunk(std::size_t index, chunk_reading& reading) {
    const chunk_row& chunk = chunks_[index];
    try {
        // Rethrown so a packing failure is reported by the same catch as a write failure.
        if (reading.packing_error)
            throw ExportError(*reading.packing_error);
        const packed_chunk& written = *reading.packed;
        const std::string file_name = chunk_file_name(chunk);
        const Clock::time_point started = Clock::now();
        const std::uint64_t compressed_size = package_->add_packed_npz(kChunkMemberPrefix + file_name, written.member);
        // The packed bytes are released once written, so memory does not grow with every chunk.
        reading.packed->member = {};
        // The chunk's own reading, packing and writing, without its wait for its turn.
        const double milliseconds = reading.work_milliseconds + zelq::milliseconds_since(started);
        const std::int64_t compressed = static_cast<std::int64_t>(compressed_size);
        print("  ✓ 已添加到ZIP: " + file_name);
        print("  ✓ 数据量: " + std::to_string(written.rows) + " 行");
        print("  ✓ 压缩后大小: " + zelq::two_decimals_form(static_cast<double>(compressed) / 1024.0 / 1024.0) + " MB");
        print("  ✓ 处理耗时: " + zelq::two_decimals_form(milliseconds) + " ms");

        chunk_export_info info;
        info.chunk_name = chunk.chunk_name;
        info.range_start = zelq::iso_form(chunk.range_start);
        info.range_end = zelq::iso_form(chunk.range_end);
        info.is_compressed = chunk.is_compressed;
        info.exported_filename = file_name;
        info.row_count = written.rows;
        info.compressed_size_bytes = compressed;
        // The record keeps a value rounded to two decimals, while the progress report below gets
        // the unrounded time.
        info.export_time_ms = zelq::round_to_2(milliseconds);
        info.first_timestamp = written.first_timestamp;
        info.last_timestamp = written.last_timestamp;
        info.unique_tag_count = written.unique_tag_count;
        result_.tsdata_export.exported_chunks.push_back(std::move(info));
        result_.tsdata_export.total_rows += written.rows;
        result_.tsdata_export.exported_files.push_back(file_name);

        export_progress_info exported = stage("chunk_exported");
        exported.index = static_cast<std::int64_t>(index + 1);
        exported.total_chunks = static_cast<std::int64_t>(chunks_.size());
        exported.chunk_name = chunk.chunk_name;
        exported.rows = written.rows;
        exported.compressed_size_bytes = compressed;
        exported.export_time_ms = milliseconds;
        report_(exported);
    } catch (const std::exception& error) {
        // A failed write is logged and noted; the export still fails after the last chunk.
        print("  ✗ 处理chunk " + chunk.chunk_name + " 时发生错误: " + error.what());
        failed_chunks_.emplace_back(index + 1, chunk.chunk_name);
    }
}

void ExportRun::export_metadata() {
    print("\n--- 步骤3: 生成导出元数据 ---");
    try {
        // Built from result_ after every chunk has been written, so the metadata lists the
        // exported chunks.
        package_->add_text(kMetadataMemberName, metadata_document_text(result_));
    } catch (const std::exception& error) {
        // Without its metadata the package is not complete.
        throw ExportError(std::string("元数据添加失败: ") + error.what());
    }
    print("✓ 导出元数据已添加到ZIP");
    report_(stage("metadata_written"));
}

void ExportRun::finish_package() {
    // Closed before the size is taken, so the reported size is that of the finished file.
    package_->close();
    package_.reset();
    const std::uintmax_t size = fs::file_size(temporary_package_);
    // Renaming within the folder replaces an existing package in one step.
    fs::rename(temporary_package_, result_.final_zip_path);
    // Cleared because the path no longer names a file, so later cleanup has nothing to remove.
    temporary_package_.clear();
    result_.total_size_mb = static_cast<double>(size) / 1048576.0;
}

// The writer is abandoned before the files it writes into are removed.
void ExportRun::remove_leftovers() {
    if (package_) {
        package_->abandon();
        package_.reset();
    }
    remove_temporary_paths(cleanup_, out_);
    remove_incomplete_package(temporary_package_, out_);
}

// Returns a new record without details rather than result_, and sends no "error" stage.
export_result ExportRun::configuration_failed(const std::string& message) {
    remove_leftovers();
    export_result failed;
    failed.has_details = false;
    failed.status = "error";
    failed.message = message;
    return failed;
}

// Unlike configuration_failed, this keeps the partial details in result_ but sets its size to
// zero, and reports the "error" stage through last.
export_result ExportRun::fatal_failure(const std::string& cause) {
    if (package_) {
        package_->abandon();
        package_.reset();
    }
    const std::string message = "导出过程中发生错误: " + cause;
    print("✗ " + message);
    print("--- 清理临时文件 ---");
    remove_leftovers();
    result_.status = "error";
    result_.message = message;
    result_.total_size_mb = 0.0;
    export_progress_info failed = stage("error");
    failed.status = "error";
    failed.message = message;
    report_.last(failed);
    return result_;
}

}  // namespace

// Uses the default number of reader connections and no cancel group.
export_result export_zelq_optimized(PGconn* conn, const zelq::DateTime& start, const zelq::DateTime& end,
                                    const std::string& output_dir, const std::optional<std::string>& export_name,
                                    const progress_callback& progress, const zelq::line_sink& out) {
    return export_zelq_optimized(conn, start, end, output_dir, export_name, progress, out, kDefaultReaderConnections,
                                 nullptr);
}

export_result export_zelq_optimized(PGconn* conn, const zelq::DateTime& start, const zelq::DateTime& end,
                                    const std::string& output_dir, const std::optional<std::string>& export_name,
                                    const progress_callback& progress, const zelq::line_sink& out,
                                    int reader_connections, zelq::CancelGroup* cancel_group) {
    // Runs before anything is written; the export name is checked only when one is given,
    // otherwise a name is made from the local time.
    require_module();
    if (export_name)
        check_export_name(*export_name);
    const std::string name = export_name ? *export_name : default_export_name(zelq::local_now());
    ExportRun run(conn, start, end, output_dir, name, progress, out, reader_connections, cancel_group);
    return run.run();
}

}  // namespace zelq::bundlesave
