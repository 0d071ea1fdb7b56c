/*
 * Builds the byte images the bundle-loading tests feed to the readers: ZIP archives assembled
 * field by field, NPY arrays, NPZ archives of time_stamp, tag_id and value columns, and a sample
 * export package. ZipAssembler is the core. add or add_zeros writes each local header and its data
 * in sequence while recording an Entry, and finish must come last to write the central directory
 * and end records from those entries. RawMember fields let a test override CRCs, sizes, offsets,
 * Zip64 use and data bytes to produce malformed archives. PackageParts turns a JSON config, hourly
 * chunks and optional metadata into members ordered config, chunks, metadata.
 */
#include "package_builder.h"

#include <text_forms.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zelq::bundleload::test {

using zelq::JsonArray;
using zelq::JsonObject;
using zelq::JsonValue;

const char* const kConfigMemberName = "config/zelq_config_export_20250724_120000.json";

namespace {

// ZIP fields holding this value mean the real value is in the Zip64 extra field, so any size or
// offset reaching it switches to Zip64.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;

// ZIP fields are little-endian, so each put helper appends the low byte first. put16 keeps only
// the low 16 bits of value.
void put16(std::string& out, unsigned value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void put64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Produces a raw deflate stream, as ZIP method 8 stores it: the negative window bits leave out the
// zlib header and trailer. The buffer is deflateBound plus slack, so a single Z_FINISH call must
// reach Z_STREAM_END, otherwise the helper throws.
std::string raw_deflate(const std::string& data, int level) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    // total_out is the real compressed length, and the unused rest of the buffer is cut off.
    out.resize(stream.total_out);
    return out;
}

// entry_of uses this to set the UTF-8 flag on names that contain any byte at or above 0x80.
bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Fixed member time: 2025-07-24 12:00:00 in MS-DOS form.
constexpr unsigned kDosTime = (12u << 11);
// The MS-DOS date packs years since 1980 into bits 9 and up, the month into bits 5 to 8 and the
// day into bits 0 to 4. The time constant holds only the hour, in bits 11 and up.
constexpr unsigned kDosDate = ((2025u - 1980u) << 9) | (7u << 5) | 24u;

}  // namespace

namespace {

// Writes members one after the other, then the central directory and end records; offsets are
// counted from the first byte written.
class ZipAssembler {
public:
    explicit ZipAssembler(std::ostream& out) : out_(out) {}

    // Compresses when method is 8, optionally corrupts one byte of the written data, then fills
    // the Entry. The CRC and the uncompressed size describe member.content, the compressed size
    // describes the bytes actually written, and each of them can be replaced by a declared
    // override. Zip64 sizes switch on when forced or when either size reaches kMax32.
    void add(const RawMember& member) {
        Entry entry = entry_of(member);
        std::string data = member.method == 8 ? raw_deflate(member.content, member.level) : member.content;
        // The XOR with 0x55 changes only the written bytes, while the CRC below comes from
        // member.content, so the stored CRC no longer matches the data. An index past the end is
        // ignored.
        if (member.flip_data_byte && *member.flip_data_byte < data.size()) {
            data[*member.flip_data_byte] = static_cast<char>(data[*member.flip_data_byte] ^ 0x55);
        }
        entry.crc = member.crc.value_or(crc_of(member.content.data(), member.content.size()));
        entry.compressed = member.declared_compressed_size.value_or(data.size());
        entry.uncompressed = member.declared_size.value_or(member.content.size());
        entry.zip64_sizes = member.zip64 || entry.uncompressed >= kMax32 || entry.compressed >= kMax32;
        // Points this directory entry at an earlier entry's local header and writes nothing, so
        // two names cover the same bytes. at() throws if the index names no existing entry.
        if (member.share_data_of) {
            entry.offset = entries_.at(*member.share_data_of).offset;
        } else {
            entry.offset = position_;
            write(local_header(entry));
            write(data);
        }
        finish_entry(std::move(entry), member);
    }

    // A stored member of `size` zero bytes, skipped over so that the file gets a hole.
    void add_zeros(const std::string& name, std::uint64_t size) {
        RawMember member;
        member.name = name;
        member.method = 0;
        Entry entry = entry_of(member);
        // The CRC is found without building the data; see zeros_crc.
        entry.crc = zeros_crc(size);
        entry.compressed = size;
        entry.uncompressed = size;
        entry.zip64_sizes = size >= kMax32;
        entry.offset = position_;
        write(local_header(entry));
        // Seeks forward instead of writing. In a file stream the skipped span reads back as zeros
        // once later bytes are written past it, and position_ advances as if the bytes had been
        // written.
        out_.seekp(static_cast<std::streamoff>(size), std::ios::cur);
        position_ += size;
        finish_entry(std::move(entry), member);
    }

    // Writes each recorded entry as a central directory record, then the end records. Zip64 end
    // records are added when the layout forces them, when the directory starts at or beyond
    // kMax32, or when there are 0xFFFF or more entries. In that case the classic end record
    // carries 0xFFFF and 0xFFFFFFFF placeholders.
    void finish(const ZipLayout& layout) {
        const std::uint64_t directory_offset = position_;
        for (const Entry& entry : entries_)
            write(directory_entry(entry));
        const std::uint64_t directory_size = position_ - directory_offset;
        const bool zip64 = layout.zip64_end || directory_offset >= kMax32 || entries_.size() >= 0xFFFF;
        std::string end;
        if (zip64) {
            // The Zip64 end record holds its signature and its size of 44, counted from after the
            // size field. Then come versions 45, two disk numbers, both entry counts (overridable
            // through zip64_entries) and the directory size and offset. The locator follows, with
            // this record's offset and a total of one disk.
            const std::uint64_t record_offset = position_;
            put32(end, 0x06064b50);
            put64(end, 44);
            put16(end, 45);
            put16(end, 45);
            put32(end, 0);
            put32(end, 0);
            put64(end, layout.zip64_entries.value_or(entries_.size()));
            put64(end, layout.zip64_entries.value_or(entries_.size()));
            put64(end, directory_size);
            put64(end, directory_offset);
            put32(end, 0x07064b50);
            put32(end, 0);
            put64(end, record_offset);
            put32(end, 1);
        }
        // The classic end record: disk numbers, entry counts, directory size and offset, and an
        // empty comment.
        put32(end, 0x06054b50);
        put16(end, 0);
        put16(end, 0);
        put16(end, zip64 ? 0xFFFF : static_cast<unsigned>(entries_.size()));
        put16(end, zip64 ? 0xFFFF : static_cast<unsigned>(entries_.size()));
        put32(end, zip64 ? kMax32 : static_cast<std::uint32_t>(directory_size));
        put32(end, zip64 ? kMax32 : static_cast<std::uint32_t>(directory_offset));
        put16(end, 0);
        write(end);
    }

private:
    // Everything the central directory needs about one member, gathered while its local header is
    // written.
    struct Entry {
        std::string name;
        int method = 0;
        unsigned flags = 0;
        unsigned version_made_by = 20;
        std::uint32_t external_attributes = 0;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t uncompressed = 0;
        std::uint64_t offset = 0;
        bool zip64_sizes = false;
        // Set when the offset must go into the directory's Zip64 field.
        bool zip64_offset = false;
        // Drops the Zip64 extra field while the fixed fields still hold their kMax32 sentinels.
        bool omit_zip64_field = false;
    };

    static std::uint32_t crc_of(const char* data, std::size_t size) {
        return static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
    }

    // Finds the CRC of size zero bytes without allocating size bytes. The CRC of a 1 MiB zero
    // block is computed once and folded in with crc32_combine, and a shorter tail block is hashed
    // on its own. For example, 2.5 MiB combines two full blocks and one 0.5 MiB tail, and a size
    // of 0 returns 0.
    static std::uint32_t zeros_crc(std::uint64_t size) {
        const std::string block(1 << 20, '\0');
        const uLong block_crc = crc_of(block.data(), block.size());
        uLong crc = 0;
        for (std::uint64_t left = size; left > 0;) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            crc = crc32_combine(crc, count == block.size() ? block_crc : crc_of(block.data(), count),
                                static_cast<z_off_t>(count));
            left -= count;
        }
        return static_cast<std::uint32_t>(crc);
    }

    // Copies the fields that local and directory headers share. Bit 0x800, the UTF-8 name flag, is
    // added to any flags the test set whenever the name is not ASCII.
    static Entry entry_of(const RawMember& member) {
        Entry entry;
        entry.name = member.name;
        entry.method = member.method;
        entry.flags = member.flags | (is_ascii(member.name) ? 0u : 0x800u);
        entry.version_made_by = member.version_made_by;
        entry.external_attributes = member.external_attributes;
        entry.omit_zip64_field = member.omit_zip64_field;
        return entry;
    }

    // declared_offset replaces the real offset only in the directory record, after the data is
    // already at the real offset. Offsets from kMax32 up, or a forced flag, move the offset into
    // the Zip64 field.
    void finish_entry(Entry entry, const RawMember& member) {
        entry.offset = member.declared_offset.value_or(entry.offset);
        entry.zip64_offset = member.zip64_offset || entry.offset >= kMax32;
        entries_.push_back(std::move(entry));
    }

    // The Zip64 extra field with the sizes and, in the directory, the offset.
    static std::string zip64_field(const Entry& entry, bool with_offset) {
        std::string body;
        if (entry.zip64_sizes) {
            put64(body, entry.uncompressed);
            put64(body, entry.compressed);
        }
        if (with_offset && entry.zip64_offset)
            put64(body, entry.offset);
        if (body.empty() || entry.omit_zip64_field)
            return {};
        std::string field;
        put16(field, 0x0001);
        put16(field, static_cast<unsigned>(body.size()));
        return field + body;
    }

    // The needed version is 45 with Zip64 sizes and 20 otherwise. With Zip64 sizes, both 32-bit
    // size fields hold kMax32 so readers look in the extra field.
    static std::string local_header(const Entry& entry) {
        const std::string extra = zip64_field(entry, false);
        std::string header;
        put32(header, 0x04034b50);
        put16(header, entry.zip64_sizes ? 45 : 20);
        put16(header, entry.flags);
        put16(header, static_cast<unsigned>(entry.method));
        put16(header, kDosTime);
        put16(header, kDosDate);
        put32(header, entry.crc);
        put32(header, entry.zip64_sizes ? kMax32 : static_cast<std::uint32_t>(entry.compressed));
        put32(header, entry.zip64_sizes ? kMax32 : static_cast<std::uint32_t>(entry.uncompressed));
        put16(header, static_cast<unsigned>(entry.name.size()));
        put16(header, static_cast<unsigned>(extra.size()));
        return header + entry.name + extra;
    }

    // Like local_header, plus the made-by version, comment, disk and attribute fields and the
    // offset. The offset becomes kMax32 when it lives in the extra field.
    static std::string directory_entry(const Entry& entry) {
        const std::string extra = zip64_field(entry, true);
        const bool wide = entry.zip64_sizes || entry.zip64_offset;
        std::string header;
        put32(header, 0x02014b50);
        put16(header, entry.version_made_by);
        put16(header, wide ? 45 : 20);
        put16(header, entry.flags);
        put16(header, static_cast<unsigned>(entry.method));
        put16(header, kDosTime);
        put16(header, kDosDate);
        put32(header, entry.crc);
        put32(header, entry.zip64_sizes ? kMax32 : static_cast<std::uint32_t>(entry.compressed));
        put32(header, entry.zip64_sizes ? kMax32 : static_cast<std::uint32_t>(entry.uncompressed));
        put16(header, static_cast<unsigned>(entry.name.size()));
        put16(header, static_cast<unsigned>(extra.size()));
        put16(header, 0);  // comment
        put16(header, 0);  // disk
        put16(header, 0);  // internal attributes
        put32(header, entry.external_attributes);
        put32(header, entry.zip64_offset ? kMax32 : static_cast<std::uint32_t>(entry.offset));
        return header + entry.name + extra;
    }

    // All output goes through here or through the seek in add_zeros, so position_ stays the offset
    // of the next byte.
    void write(const std::string& bytes) {
        out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        position_ += bytes.size();
    }

    std::ostream& out_;
    std::uint64_t position_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace

// Assembles in memory and prepends layout.prefix afterwards, so recorded offsets count from the
// first member rather than the start of the returned string. A nonempty prefix shifts every real
// offset by its length.
std::string build_zip(const std::vector<RawMember>& members, const ZipLayout& layout) {
    std::ostringstream out;
    ZipAssembler zip(out);
    for (const RawMember& member : members)
        zip.add(member);
    zip.finish(layout);
    return layout.prefix + out.str();
}

// Writes a file whose first member is zero_bytes of zeros left as a seek gap, so the zeros are
// never built in memory or written byte by byte. The other members follow it. A stream failure is
// checked only after close and raised as a runtime_error.
void write_sparse_zip(const std::string& path, const std::string& zeros_name, std::uint64_t zero_bytes,
                      const std::vector<RawMember>& members) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ZipAssembler zip(out);
    zip.add_zeros(zeros_name, zero_bytes);
    for (const RawMember& member : members)
        zip.add(member);
    zip.finish({});
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// ---------------------------------------------------------------------------------------

std::string npy_file(std::string_view descr, std::string_view shape, std::string_view data, int major_version,
                     bool fortran_order) {
    // Pads the dictionary text with spaces so the prefix, header and newline fill a multiple of 64
    // bytes. For version 1 (10-byte prefix) and a 55-character dictionary, (10+55+1+63)/64*64 =
    // 128. That adds 62 spaces and gives a stored header length of 118.
    std::string header = "{'descr': '" + std::string(descr) +
                         "', 'fortran_order': " + (fortran_order ? "True" : "False") +
                         ", 'shape': " + std::string(shape) + ", }";
    // Any major version other than 1 gets a 12-byte prefix and a four-byte length field.
    const std::size_t prefix = major_version == 1 ? 10 : 12;
    const std::size_t total = ((prefix + header.size() + 1 + 63) / 64) * 64;
    header.append(total - prefix - header.size() - 1, ' ');
    header.push_back('\n');

    std::string out = "\x93NUMPY";
    out.push_back(static_cast<char>(major_version));
    out.push_back('\0');
    if (major_version == 1) {
        put16(out, static_cast<unsigned>(header.size()));
    } else {
        put32(out, static_cast<std::uint32_t>(header.size()));
    }
    out += header;
    out += data;
    return out;
}

// Copies each value's in-memory bytes and reverses them per element when big_endian is set. The
// result is always values.size()*sizeof(T) bytes.
template <class T>
std::string column_bytes(const std::vector<T>& values, bool big_endian) {
    std::string out(values.size() * sizeof(T), '\0');
    for (std::size_t i = 0; i < values.size(); ++i) {
        unsigned char raw[sizeof(T)];
        std::memcpy(raw, &values[i], sizeof(T));
        if (big_endian) {
            for (std::size_t k = 0; k < sizeof(T) / 2; ++k)
                std::swap(raw[k], raw[sizeof(T) - 1 - k]);
        }
        std::memcpy(out.data() + i * sizeof(T), raw, sizeof(T));
    }
    return out;
}

template <class T>
std::string npy_array(const std::vector<T>& values, bool big_endian) {
    // Builds the descr from T: kind f, i or u; byte order '|' for one-byte types; and the width in
    // bytes. For example, int16 little-endian gives '<i2' and uint8 gives '|u1'.
    char kind = std::is_floating_point_v<T> ? 'f' : std::is_signed_v<T> ? 'i' : 'u';
    char order = sizeof(T) == 1 ? '|' : big_endian ? '>' : '<';
    const std::string descr = std::string(1, order) + kind + std::to_string(sizeof(T));
    return npy_file(descr, "(" + std::to_string(values.size()) + ",)", column_bytes(values, big_endian));
}

// Explicit instantiations for each supported element type, because the template bodies exist only
// in this file.
template std::string column_bytes(const std::vector<double>&, bool);
template std::string column_bytes(const std::vector<float>&, bool);
template std::string column_bytes(const std::vector<std::int8_t>&, bool);
template std::string column_bytes(const std::vector<std::int16_t>&, bool);
template std::string column_bytes(const std::vector<std::int32_t>&, bool);
template std::string column_bytes(const std::vector<std::int64_t>&, bool);
template std::string column_bytes(const std::vector<std::uint8_t>&, bool);
template std::string column_bytes(const std::vector<std::uint16_t>&, bool);
template std::string column_bytes(const std::vector<std::uint32_t>&, bool);
template std::string column_bytes(const std::vector<std::uint64_t>&, bool);
template std::string npy_array(const std::vector<double>&, bool);
template std::string npy_array(const std::vector<float>&, bool);
template std::string npy_array(const std::vector<std::int8_t>&, bool);
template std::string npy_array(const std::vector<std::int16_t>&, bool);
template std::string npy_array(const std::vector<std::int32_t>&, bool);
template std::string npy_array(const std::vector<std::int64_t>&, bool);
template std::string npy_array(const std::vector<std::uint8_t>&, bool);
template std::string npy_array(const std::vector<std::uint16_t>&, bool);
template std::string npy_array(const std::vector<std::uint32_t>&, bool);
template std::string npy_array(const std::vector<std::uint64_t>&, bool);

// Every member gets the same method, so a deflated archive compresses all of them.
std::string npz_archive(const std::vector<std::pair<std::string, std::string>>& members, int method) {
    std::vector<RawMember> raw;
    for (const auto& [name, bytes] : members) {
        RawMember member;
        member.name = name;
        member.content = bytes;
        member.method = method;
        raw.push_back(std::move(member));
    }
    return build_zip(raw);
}

std::string standard_npz(const Samples& samples) {
    return npz_archive({{"time_stamp.npy", npy_array(samples.time_stamp)},
                        {"tag_id.npy", npy_array(samples.tag_id)},
                        {"value.npy", npy_array(samples.value)}});
}

// ---------------------------------------------------------------------------------------

namespace {

// Turns each row into an object keyed by column name, and row.at(i) throws if a row has fewer
// values than there are columns. row_count is always the number of rows.
JsonObject table_record(const std::vector<std::string>& columns, const std::vector<JsonArray>& rows) {
    JsonArray data;
    for (const auto& row : rows) {
        JsonObject object;
        for (std::size_t i = 0; i < columns.size(); ++i)
            object.set(columns[i], row.at(i));
        data.emplace_back(std::move(object));
    }
    JsonArray names;
    for (const auto& column : columns)
        names.emplace_back(column);
    return JsonObject{
        {"columns", std::move(names)}, {"data", std::move(data)}, {"row_count", static_cast<long long>(rows.size())}};
}

}  // namespace

// Four tables with mixed value kinds (null descriptions, nested objects, a deleted flag, non-ASCII
// text), plus export_info listing the table names.
JsonValue sample_config_document() {
    JsonObject tables;
    tables.set("tags", table_record({"tag_id", "tag_name", "description", "is_deleted", "metric_id", "source_id"},
                                    {{1, "温度_1", JsonObject{{"位置", "一号车间"}}, false, 1, 1},
                                     {2, "温度_2", JsonValue(), false, 1, 1},
                                     {3, "压力_1", JsonObject{{"level", 2}}, false, 2, 2},
                                     {4, "压力_2", JsonValue(), true, 2, 2}}));
    tables.set("metrics", table_record({"metric_id", "metric_name", "metric_name_zh", "unit_id"},
                                       {{1, "temperature", "温度", 1}, {2, "pressure", "压力", 2}}));
    tables.set("units", table_record({"unit_id", "unit_name", "unit_name_zh", "description"},
                                     {{1, "celsius", "摄氏度", JsonValue()},
                                      {2, "kilopascal", "千帕", JsonObject{{"符号", "kPa"}}},
                                      {3, "percent", "百分比", JsonValue()}}));
    tables.set("sources",
               table_record({"source_id", "source_name", "source_type"}, {{1, "plc_a", "plc"}, {2, "plc_b", "plc"}}));
    JsonObject info{{"export_time", "2025-07-24T12:00:00.123456"},
                    {"source_database", "zelq_default"},
                    {"source_host", "localhost"},
                    {"source_port", 22400},
                    {"tables", JsonArray{"tags", "metrics", "units", "sources"}}};
    return JsonObject{{"export_info", std::move(info)}, {"tables", std::move(tables)}};
}

// Sums row_count over all tables, so a document without tables, or a table without row_count, adds
// nothing. The sample config gives 4+2+3+2 = 11.
long long config_total_records(const JsonValue& document) {
    long long total = 0;
    if (const JsonValue* tables = document.find("tables")) {
        for (const auto& [name, record] : tables->as_object()) {
            if (const JsonValue* count = record.find("row_count"))
                total += count->as_int64();
        }
    }
    return total;
}

// Chunk c starts c hours after base. Row r sits r minutes in plus 0.25 s, with tag 1 + r % 3 and
// value 20.5 + c + r/8. For example, chunk 1 row 2 has tag 3 and value 21.75. The file name embeds
// the chunk start time in file_stamp_form.
std::vector<std::pair<std::string, Samples>> sample_chunks(int count, int rows) {
    std::vector<std::pair<std::string, Samples>> chunks;
    const double base = 1753344000.0;  // 2025-07-24 08:00:00 UTC
    for (int c = 0; c < count; ++c) {
        Samples samples;
        for (int r = 0; r < rows; ++r) {
            samples.time_stamp.push_back(base + c * 3600.0 + r * 60.0 + 0.25);
            samples.tag_id.push_back(1 + r % 3);
            samples.value.push_back(20.5 + c + r * 0.125);
        }
        const zelq::DateTime start = zelq::utc_from_unix_seconds(base + c * 3600.0);
        chunks.emplace_back("hyper_1_" + std::to_string(c + 1) + "_chunk_" + zelq::file_stamp_form(start) + ".npz",
                            std::move(samples));
    }
    return chunks;
}

// A supplied metadata document is returned unchanged. Otherwise rows and file names come from the
// chunks, and each config table's row_count is copied, or 0 when absent. total_tables stays 4
// whatever the config holds.
JsonValue PackageParts::metadata_document() const {
    if (metadata)
        return *metadata;
    long long rows = 0;
    JsonArray files;
    for (const auto& [name, samples] : chunks) {
        rows += static_cast<long long>(samples.time_stamp.size());
        files.emplace_back(name);
    }
    JsonObject table_counts;
    if (const JsonValue* tables = config.find("tables")) {
        for (const auto& [name, record] : tables->as_object()) {
            table_counts.set(name, record.find("row_count") ? *record.find("row_count") : JsonValue(0));
        }
    }
    JsonObject info{
        {"export_time", "2025-07-24T12:00:00.123456"},
        {"time_range", JsonObject{{"start", "2025-07-24T00:00:00+08:00"}, {"end", "2025-07-25T00:00:00+08:00"}}},
        {"export_type", "complete_zelq_optimized"},
        {"version", "1.0"}};
    JsonObject config_summary{{"status", "success"},
                              {"total_tables", 4},
                              {"total_records", config_total_records(config)},
                              {"tables", std::move(table_counts)}};
    JsonObject tsdata_summary{{"total_chunks", static_cast<long long>(chunks.size())},
                              {"exported_chunks", static_cast<long long>(chunks.size())},
                              {"total_rows", rows},
                              {"exported_files", std::move(files)}};
    return JsonObject{{"export_info", std::move(info)},
                      {"config_summary", std::move(config_summary)},
                      {"tsdata_summary", std::move(tsdata_summary)}};
}

RawMember PackageParts::config_member() const {
    RawMember member;
    member.name = kConfigMemberName;
    member.content = zelq::write_json_document(config);
    return member;
}

// Each chunk becomes a standard NPZ under the tsdata/ folder.
std::vector<RawMember> PackageParts::npz_members() const {
    std::vector<RawMember> members;
    for (const auto& [name, samples] : chunks) {
        RawMember member;
        member.name = "tsdata/" + name;
        member.content = standard_npz(samples);
        members.push_back(std::move(member));
    }
    return members;
}

RawMember PackageParts::metadata_member() const {
    RawMember member;
    member.name = "export_metadata.json";
    member.content = zelq::write_json_document(metadata_document());
    return member;
}

// The order is the config, then the chunks in their given order, then the metadata.
std::vector<RawMember> PackageParts::members() const {
    std::vector<RawMember> all;
    all.push_back(config_member());
    for (auto& member : npz_members())
        all.push_back(std::move(member));
    all.push_back(metadata_member());
    return all;
}

// Builds a named member with only content and method set, leaving every other field at RawMember's
// defaults.
RawMember member(std::string name, std::string content, int method) {
    RawMember raw;
    raw.name = std::move(name);
    raw.content = std::move(content);
    raw.method = method;
    return raw;
}
}  // namespace zelq::bundleload::test
