/*
 * Lays out an uncompressed ZIP of three NPY members without copying the sample data. For each
 * column, the constructor builds a local header followed by the NPY header and a central directory
 * entry, while tracking each member's byte offset. It then appends the end records, switching to
 * Zip64 fields wherever a size or offset reaches zip64_limit. write_to emits these headers and
 * points at the array's own column buffers.
 */
#include "npz_image.h"

#include "byte_order.h"
#include "zip_format.h"

#include <zlib.h>

#include <algorithm>

namespace zelq::streamrail {

namespace {

constexpr std::size_t NPY_ALIGN = 64;
constexpr std::size_t NPY_PREAMBLE = 10;  // magic, version, header length
// numpy leaves room for the length to grow to this many digits before it pads.
constexpr std::size_t NPY_GROWTH_DIGITS = 21;

// The DOS date packs years since 1980 in bits 9-15, month in bits 5-8 and day in bits 0-4: 0, 1, 1
// is 1980-01-01, the earliest date the format holds.
constexpr std::uint16_t DOS_DATE_1980_01_01 = (0 << 9) | (1 << 5) | 1;
// High byte 3 marks a Unix host; low byte 45 means spec version 4.5, the first with Zip64.
constexpr std::uint16_t MADE_BY_UNIX = (3u << 8) | 45u;
// Unix mode 0100644 (regular file, rw-r--r--) goes in the upper 16 bits of the external
// attributes.
constexpr std::uint32_t REGULAR_FILE_RW_R_R = 0100644u << 16;
// A 32-bit size or offset set to all ones tells readers to take the real value from the Zip64
// extra field.
constexpr std::uint32_t FIELD_MAX = 0xFFFFFFFFu;

void put16(std::string& out, std::uint16_t v) {
    unsigned char b[2];
    store_le16(b, v);
    out.append(reinterpret_cast<const char*>(b), 2);
}
void put32(std::string& out, std::uint32_t v) {
    unsigned char b[4];
    store_le32(b, v);
    out.append(reinterpret_cast<const char*>(b), 4);
}
void put64(std::string& out, std::uint64_t v) {
    unsigned char b[8];
    store_le64(b, v);
    out.append(reinterpret_cast<const char*>(b), 8);
}

// Passes at most 2^30 bytes per crc32_z call so each length fits z_size_t even where it is 32
// bits. Chaining the running crc gives the same result as one CRC over all the bytes.
std::uint32_t crc_of(std::uint32_t crc, const void* data, std::uint64_t size) {
    auto bytes = static_cast<const Bytef*>(data);
    while (size > 0) {
        const auto piece = static_cast<z_size_t>(std::min<std::uint64_t>(size, std::uint64_t{1} << 30));
        crc = static_cast<std::uint32_t>(crc32_z(crc, bytes, piece));
        bytes += piece;
        size -= piece;
    }
    return crc;
}

}  // namespace

std::string NpzImage::npy_header(const std::string& descr, std::uint64_t count) {
    const std::string length = std::to_string(count);
    std::string dict = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': (" + length + ",), }";
    if (length.size() < NPY_GROWTH_DIGITS) {
        dict.append(NPY_GROWTH_DIGITS - length.size(), ' ');
    }
    const std::size_t used = NPY_PREAMBLE + dict.size() + 1;
    // Example for count 1000 and "<f8": the dict is 60 characters, and 17 blanks bring it to 77.
    // used is 10+77+1 = 88, so 40 more blanks plus the newline make the header 128 bytes and the
    // data starts 64-aligned. When used is already a multiple of 64, a full 64 blanks are added.
    dict.append(NPY_ALIGN - used % NPY_ALIGN, ' ');
    dict.push_back('\n');
    std::string header("\x93NUMPY\x01\x00", 8);
    // The length counts the dict with its padding and newline, not the 10-byte preamble.
    put16(header, static_cast<std::uint16_t>(dict.size()));
    return header + dict;
}

NpzImage::NpzImage(const SampleArray& data, std::uint64_t zip64_limit) {
    struct Column {
        const char* name;
        const char* descr;
        const void* bytes;
        std::uint64_t size;
    };
    const std::uint64_t count = data.size();
    const Column columns[3] = {
        {"time_stamp.npy", "<f8", data.time_stamp.data(), count * sizeof(double)},
        {"tag_id.npy", "<i4", data.tag_id.data(), count * sizeof(std::int32_t)},
        {"value.npy", "<f8", data.value.data(), count * sizeof(double)},
    };

    std::string central;
    std::uint64_t offset = 0;
    for (int i = 0; i < 3; ++i) {
        const Column& column = columns[i];
        const std::string npy = npy_header(column.descr, count);
        // The stored member is the NPY header plus the raw column. The CRC is chained over both in
        // that order, matching the bytes write_to emits.
        const std::uint64_t member_size = npy.size() + column.size;
        const std::uint32_t crc = crc_of(crc_of(0, npy.data(), npy.size()), column.bytes, column.size);
        const std::uint16_t name_size = static_cast<std::uint16_t>(std::char_traits<char>::length(column.name));
        // big moves this member's sizes into Zip64 fields. far does the same for its offset, but
        // only in the central entry, since a local header holds no offset.
        const bool big = member_size >= zip64_limit;
        const bool far = offset >= zip64_limit;
        const std::uint16_t needed = (big || far) ? 45 : 20;

        std::string& local = members_[i].local_header;
        put32(local, zip_format::LOCAL_HEADER_SIGNATURE);
        put16(local, needed);
        put16(local, 0);  // flags
        put16(local, 0);  // stored
        put16(local, 0);  // 00:00:00
        put16(local, DOS_DATE_1980_01_01);
        put32(local, crc);
        put32(local, big ? FIELD_MAX : static_cast<std::uint32_t>(member_size));
        put32(local, big ? FIELD_MAX : static_cast<std::uint32_t>(member_size));
        put16(local, name_size);
        put16(local, big ? 20 : 0);
        local.append(column.name, name_size);
        if (big) {
            put16(local, 0x0001);
            put16(local, 16);
            put64(local, member_size);
            put64(local, member_size);
        }
        // local_size covers only the ZIP header. The NPY header appended next is already counted
        // in member_size, so the offset below advances by each byte exactly once.
        const std::uint64_t local_size = local.size();
        local += npy;
        members_[i].data = column.bytes;
        members_[i].data_size = column.size;

        std::string extra;
        // Zip64 extra values appear in the fixed order uncompressed size, compressed size, offset.
        // Each is present only when its 32-bit slot holds FIELD_MAX.
        if (big || far) {
            std::string fields;
            if (big) {
                put64(fields, member_size);
                put64(fields, member_size);
            }
            if (far) {
                put64(fields, offset);
            }
            put16(extra, 0x0001);
            put16(extra, static_cast<std::uint16_t>(fields.size()));
            extra += fields;
        }
        put32(central, zip_format::DIRECTORY_ENTRY_SIGNATURE);
        put16(central, MADE_BY_UNIX);
        put16(central, needed);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, DOS_DATE_1980_01_01);
        put32(central, crc);
        put32(central, big ? FIELD_MAX : static_cast<std::uint32_t>(member_size));
        put32(central, big ? FIELD_MAX : static_cast<std::uint32_t>(member_size));
        put16(central, name_size);
        put16(central, static_cast<std::uint16_t>(extra.size()));
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, REGULAR_FILE_RW_R_R);
        put32(central, far ? FIELD_MAX : static_cast<std::uint32_t>(offset));
        central.append(column.name, name_size);
        central += extra;

        offset += local_size + member_size;
    }

    const std::uint64_t directory_offset = offset;
    const std::uint64_t directory_size = central.size();
    directory_ = central;
    // Zip64 end records are added when the directory's offset or size reaches the limit. The plain
    // end record still follows, with those fields set to FIELD_MAX.
    const bool zip64_end = directory_offset >= zip64_limit || directory_size >= zip64_limit;
    if (zip64_end) {
        const std::uint64_t record_offset = directory_offset + directory_size;
        put32(directory_, zip_format::ZIP64_END_RECORD_SIGNATURE);
        // 44 is the record's size minus its 12 leading bytes (the signature and this length).
        put64(directory_, 44);
        put16(directory_, MADE_BY_UNIX);
        put16(directory_, 45);
        put32(directory_, 0);
        put32(directory_, 0);
        put64(directory_, 3);
        put64(directory_, 3);
        put64(directory_, directory_size);
        put64(directory_, directory_offset);
        put32(directory_, zip_format::ZIP64_LOCATOR_SIGNATURE);
        put32(directory_, 0);
        put64(directory_, record_offset);
        put32(directory_, 1);
    }
    put32(directory_, zip_format::END_RECORD_SIGNATURE);
    put16(directory_, 0);
    put16(directory_, 0);
    put16(directory_, 3);
    put16(directory_, 3);
    put32(directory_, zip64_end ? FIELD_MAX : static_cast<std::uint32_t>(directory_size));
    put32(directory_, zip64_end ? FIELD_MAX : static_cast<std::uint32_t>(directory_offset));
    put16(directory_, 0);

    size_ = directory_offset + directory_.size();
}

void NpzImage::write_to(const Sink& sink) const {
    for (const Member& member : members_) {
        sink(member.local_header.data(), member.local_header.size());
        auto bytes = static_cast<const char*>(member.data);
        std::uint64_t left = member.data_size;
        while (left > 0) {
            // Column data goes out in pieces of at most 2^30 bytes so each size fits size_t; an
            // empty column sends nothing.
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, std::uint64_t{1} << 30));
            sink(bytes, piece);
            bytes += piece;
            left -= piece;
        }
    }
    sink(directory_.data(), directory_.size());
}

std::string NpzImage::to_bytes() const {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size_));
    write_to([&bytes](const char* data, std::size_t size) { bytes.append(data, size); });
    return bytes;
}

}  // namespace zelq::streamrail
