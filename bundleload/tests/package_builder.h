#pragma once

#include "test_files.h"

#include <json_value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Writes ZIP archives, NPY/NPZ files and export packages byte by byte for the tests, sound ones
// in the exporter's format and damaged or hostile ones (lying sizes, broken CRC, zip-slip names,
// overlapping members, Zip64 size claims).
namespace zelq::bundleload::test {

// One member of a ZIP archive to be written.
struct RawMember {
    std::string name;
    std::string content;  // the uncompressed bytes
    int method = 8;       // 8 Deflate, 0 stored; others are written as stored bytes
    int level = 1;
    unsigned flags = 0;             // general purpose bits; bit 11 is added for non-ASCII names
    unsigned version_made_by = 20;  // host in the high byte (3 = Unix)
    std::uint32_t external_attributes = 0;
    std::optional<std::uint32_t> crc;                       // a lying CRC-32
    std::optional<std::uint64_t> declared_size;             // a lying uncompressed size
    std::optional<std::uint64_t> declared_compressed_size;  // a lying compressed size
    std::optional<std::uint64_t> declared_offset;           // a lying local header offset (directory)
    bool zip64 = false;                                     // sizes in a Zip64 extra field
    bool zip64_offset = false;                              // local header offset in the Zip64 field
    bool omit_zip64_field = false;                          // 32-bit fields marked, no Zip64 field
    std::optional<std::size_t> flip_data_byte;              // damage the stored data at this offset
    std::optional<std::size_t> share_data_of;               // point at another member's local header
};

// A member with the given content, Deflate (8) unless `method` says otherwise.
RawMember member(std::string name, std::string content, int method = 8);

// How the archive around the members is laid out.
struct ZipLayout {
    bool zip64_end = false;                      // Zip64 end record and locator; the end record's fields marked
    std::optional<std::uint64_t> zip64_entries;  // a lying member count in the Zip64 end record
    std::string prefix;                          // bytes in front of the archive (a self-extracting stub)
};

// The archive's bytes.
std::string build_zip(const std::vector<RawMember>& members, const ZipLayout& layout = {});

// Writes a ZIP file whose first member, `zeros_name`, holds `zero_bytes` zero bytes stored as a
// hole in the file (taking no disk space), followed by `members`; Zip64 fields and end records
// wherever sizes and offsets need them.
void write_sparse_zip(const std::string& path, const std::string& zeros_name, std::uint64_t zero_bytes,
                      const std::vector<RawMember>& members);

using zelq::testing::read_file;
using zelq::testing::TempDir;
using zelq::testing::write_file;

// ---------------------------------------------------------------------------------------
// NPY and NPZ
// ---------------------------------------------------------------------------------------

// An NPY file: header dictionary with `descr`, `fortran_order` and the shape text (for example
// "(3,)" or "(2, 3)"), padded to a multiple of 64 bytes, then `data`.
std::string npy_file(std::string_view descr, std::string_view shape, std::string_view data, int major_version = 1,
                     bool fortran_order = false);

// The bytes of `values` in little- or big-endian order.
template <class T>
std::string column_bytes(const std::vector<T>& values, bool big_endian = false);

// A 1-D NPY array of `values` with the matching descr ('<f8', '>i4', ...).
template <class T>
std::string npy_array(const std::vector<T>& values, bool big_endian = false);

// An NPZ archive of the named NPY members ("time_stamp.npy", ...), stored unless `method` 8.
std::string npz_archive(const std::vector<std::pair<std::string, std::string>>& members, int method = 0);

// The columns of one chunk of samples.
struct Samples {
    std::vector<double> time_stamp;
    std::vector<std::int32_t> tag_id;
    std::vector<double> value;
};

// The NPZ image the exporter writes: time_stamp '<f8', tag_id '<i4', value '<f8', stored.
std::string standard_npz(const Samples& samples);

// ---------------------------------------------------------------------------------------
// Export packages
// ---------------------------------------------------------------------------------------

// A configuration document as the exporter writes it: export_info and the four tables tags,
// metrics, units, sources (3 units, 2 metrics, 2 sources, 4 tags; Chinese texts, jsonb values).
zelq::JsonValue sample_config_document();

// The total of the tables' row_count values.
long long config_total_records(const zelq::JsonValue& document);

// `count` chunks of `rows` samples each, one hour apart, ascending time.
std::vector<std::pair<std::string, Samples>> sample_chunks(int count = 2, int rows = 5);

// The members of an export package: config/…json, tsdata/…npz (one per chunk), then
// export_metadata.json, all Deflate level 1, in the exporter's formats.
struct PackageParts {
    zelq::JsonValue config = sample_config_document();
    std::vector<std::pair<std::string, Samples>> chunks = sample_chunks();
    std::optional<zelq::JsonValue> metadata;  // computed from the others when absent

    zelq::JsonValue metadata_document() const;
    RawMember config_member() const;
    std::vector<RawMember> npz_members() const;
    RawMember metadata_member() const;
    std::vector<RawMember> members() const;  // all three kinds in package order
};

// The name of the configuration member, "config/zelq_config_export_20250724_120000.json".
extern const char* const kConfigMemberName;

}  // namespace zelq::bundleload::test
