/*
 * Test helpers that read zip archives and NumPy array files. read_zip reads a file through
 * minizip. parse_zip walks the bytes itself: it goes from the end-of-central-directory record (or
 * its zip64 form) to each central header and then to that entry's local header, inflates the data
 * with zlib, and checks size and CRC. read_npz writes the bytes to a temporary file, reads them
 * with minizip, and parses each member as an NPY version 1.0 file whose header must describe a
 * one-dimensional array. as_f8 and as_i4 copy that raw data out as typed values.
 */
#include "package_reader.h"

#include "test_files.h"

#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <regex>
#include <stdexcept>

namespace zelq::testing {

namespace {

// Deleter that closes the minizip handle on every throw path of read_zip.
struct UnzCloser {
    void operator()(void* file) const { unzClose(file); }
};

std::runtime_error zip_error(const std::string& what, int code) {
    return std::runtime_error("zip: " + what + " (" + std::to_string(code) + ")");
}

// Reads size bytes at at as a little-endian integer, looping from the highest byte down. Example:
// bytes 0x34 0x12 with size 2 give 0x1234. It throws instead of reading past the end, so a
// truncated archive fails with a message.
std::uint64_t le(const std::string& bytes, std::size_t at, int size) {
    if (at + static_cast<std::size_t>(size) > bytes.size()) {
        throw std::runtime_error("zip record past the end");
    }
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

std::string inflate_raw(const std::string& compressed, std::uint64_t size) {
    std::string out(size, '\0');
    z_stream stream{};
    // Negative window bits select raw deflate without a zlib header. The output is sized from the
    // recorded size, and one Z_FINISH call must end the stream with exactly that many bytes.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        throw std::runtime_error("inflateInit2");
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    if (status != Z_STREAM_END || stream.total_out != size) {
        throw std::runtime_error("inflate failed");
    }
    return out;
}

}  // namespace

std::vector<ZipMember> read_zip(const std::string& path) {
    std::unique_ptr<void, UnzCloser> zip(unzOpen64(path.c_str()));
    if (!zip)
        throw std::runtime_error("zip: cannot open " + path);
    std::vector<ZipMember> members;
    // The walk stops at the first status other than UNZ_OK, and only UNZ_END_OF_LIST_OF_FILE
    // counts as a normal end.
    int status = unzGoToFirstFile(zip.get());
    while (status == UNZ_OK) {
        unz_file_info64 info{};
        char name[4096];
        int code = unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0);
        if (code != UNZ_OK)
            throw zip_error("file info", code);
        ZipMember member;
        member.name = name;
        member.method = static_cast<int>(info.compression_method);
        member.flag = info.flag;
        member.compressed_size = info.compressed_size;
        member.uncompressed_size = info.uncompressed_size;
        member.crc = info.crc;
        code = unzOpenCurrentFile(zip.get());
        if (code != UNZ_OK)
            throw zip_error("open " + member.name, code);
        // Sized from the recorded uncompressed size and filled in reads of at most 1 GiB. A read
        // of 0 before the buffer is full means the member is shorter than recorded.
        member.content.resize(static_cast<std::size_t>(info.uncompressed_size));
        std::size_t got = 0;
        while (got < member.content.size()) {
            const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(member.content.size() - got, 1u << 30));
            const int read = unzReadCurrentFile(zip.get(), member.content.data() + got, chunk);
            if (read <= 0)
                throw zip_error("read " + member.name, read);
            got += static_cast<std::size_t>(read);
        }
        char extra = 0;
        // After the recorded size, a one-byte read must return 0. Anything else means the member
        // holds more data than its header says.
        if (unzReadCurrentFile(zip.get(), &extra, 1) != 0)
            throw std::runtime_error("zip: member longer than recorded");
        // Closing a fully read member is where minizip reports a CRC mismatch.
        code = unzCloseCurrentFile(zip.get());
        if (code != UNZ_OK)
            throw zip_error("close (CRC) " + member.name, code);
        members.push_back(std::move(member));
        status = unzGoToNextFile(zip.get());
    }
    if (status != UNZ_END_OF_LIST_OF_FILE)
        throw zip_error("walk", status);
    return members;
}

std::vector<ZipMember> read_zip_bytes(const std::string& bytes) {
    const TempDir dir;
    // minizip reads from a path, so the bytes are written to a file first.
    const std::string path = dir.file("archive.zip");
    write_file(path, bytes);
    return read_zip(path);
}

std::vector<ZipMember> parse_zip(const std::string& bytes) {
    // The last occurrence of the signature is taken, because this record sits near the end of the
    // archive.
    const std::size_t eocd = bytes.rfind(std::string("PK\x05\x06", 4));
    if (eocd == std::string::npos) {
        throw std::runtime_error("no end of central directory");
    }
    // Offsets 10 and 16 of the record hold the entry count and the start of the central directory.
    // When a locator sits 20 bytes before the record, both are replaced by 8-byte values.
    std::uint64_t entries = le(bytes, eocd + 10, 2);
    std::uint64_t directory = le(bytes, eocd + 16, 4);
    if (eocd >= 20 && le(bytes, eocd - 20, 4) == 0x07064b50) {
        // The locator holds, at its offset 8, the position of the zip64 record. That record's
        // offsets 32 and 48 give the entry count and the directory start.
        const std::uint64_t record = le(bytes, eocd - 20 + 8, 8);
        if (le(bytes, record, 4) != 0x06064b50) {
            throw std::runtime_error("bad zip64 end record");
        }
        entries = le(bytes, record + 32, 8);
        directory = le(bytes, record + 48, 8);
    }
    std::vector<ZipMember> result;
    std::size_t at = static_cast<std::size_t>(directory);
    for (std::uint64_t n = 0; n < entries; ++n) {
        if (le(bytes, at, 4) != 0x02014b50) {
            throw std::runtime_error("bad central header");
        }
        ZipMember entry;
        entry.flag = static_cast<unsigned long>(le(bytes, at + 8, 2));
        entry.method = static_cast<int>(le(bytes, at + 10, 2));
        entry.crc = static_cast<unsigned long>(le(bytes, at + 16, 4));
        entry.compressed_size = le(bytes, at + 20, 4);
        entry.uncompressed_size = le(bytes, at + 24, 4);
        const std::size_t name_size = static_cast<std::size_t>(le(bytes, at + 28, 2));
        const std::size_t extra_size = static_cast<std::size_t>(le(bytes, at + 30, 2));
        const std::size_t comment_size = static_cast<std::size_t>(le(bytes, at + 32, 2));
        // Offset 42 holds the 32-bit offset of the local header, and the name begins at offset 46.
        std::uint64_t local = le(bytes, at + 42, 4);
        entry.name = bytes.substr(at + 46, name_size);
        // Walks the extra fields as id, size, data. The zip64 field (id 1) lists only the values
        // whose 32-bit slots are all ones, in the order uncompressed size, compressed size, local
        // offset, so field moves past only those present. Example: with only the compressed size
        // saturated, its 8 bytes come first.
        for (std::size_t x = at + 46 + name_size; x + 4 <= at + 46 + name_size + extra_size;) {
            const std::uint64_t id = le(bytes, x, 2);
            const std::size_t size = static_cast<std::size_t>(le(bytes, x + 2, 2));
            if (id == 0x0001) {
                std::size_t field = x + 4;
                if (entry.uncompressed_size == 0xFFFFFFFFu) {
                    entry.uncompressed_size = le(bytes, field, 8);
                    field += 8;
                }
                if (entry.compressed_size == 0xFFFFFFFFu) {
                    entry.compressed_size = le(bytes, field, 8);
                    field += 8;
                }
                if (local == 0xFFFFFFFFu) {
                    local = le(bytes, field, 8);
                }
            }
            x += 4 + size;
        }
        if (le(bytes, static_cast<std::size_t>(local), 4) != 0x04034b50) {
            throw std::runtime_error("bad local header of " + entry.name);
        }
        // The data starts after the 30-byte local header plus the name and extra lengths at its
        // offsets 26 and 28. These lengths are read from the local header because they can differ
        // from the central ones.
        const std::size_t data = static_cast<std::size_t>(local) + 30 +
                                 static_cast<std::size_t>(le(bytes, local + 26, 2)) +
                                 static_cast<std::size_t>(le(bytes, local + 28, 2));
        const std::string stored = bytes.substr(data, static_cast<std::size_t>(entry.compressed_size));
        // Method 0 is taken as stored bytes; any other method is inflated as raw deflate.
        entry.content = entry.method == 0 ? stored : inflate_raw(stored, entry.uncompressed_size);
        // Both readers check the same two facts: the recorded uncompressed size and the CRC-32 of
        // the content.
        if (entry.content.size() != entry.uncompressed_size ||
            crc32_z(0, reinterpret_cast<const Bytef*>(entry.content.data()), entry.content.size()) != entry.crc) {
            throw std::runtime_error("bad size or CRC of " + entry.name);
        }
        result.push_back(std::move(entry));
        // The next central header follows this one's name, extra field and comment.
        at += 46 + name_size + extra_size + comment_size;
    }
    return result;
}

NpyArray parse_npy(const std::string& bytes) {
    // Ten bytes are needed at least: six of magic, two of version and two of header length.
    if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0) {
        throw std::runtime_error("no NPY magic");
    }
    if (bytes[6] != 1 || bytes[7] != 0) {
        throw std::runtime_error("not NPY version 1.0");
    }
    // The header length is a little-endian 16-bit value. Example: bytes 0x76 0x00 give 118, so the
    // data starts at offset 128.
    const std::size_t header_length =
        static_cast<unsigned char>(bytes[8]) | (static_cast<std::size_t>(static_cast<unsigned char>(bytes[9])) << 8);
    if (bytes.size() < 10 + header_length) {
        throw std::runtime_error("NPY header cut short");
    }
    NpyArray npy;
    npy.header = bytes.substr(10, header_length);
    npy.data_offset = 10 + header_length;
    // The pattern fixes the key order and spacing and accepts only a one-dimensional shape such as
    // (5,). Any other header fails with the header text in the message.
    static const std::regex dict(
        R"(^\{'descr': '([<>|][a-z][0-9]+)', 'fortran_order': (True|False), 'shape': \(([0-9]+),\), \} *\n$)");
    std::smatch match;
    if (!std::regex_match(npy.header, match, dict)) {
        throw std::runtime_error("unexpected NPY header: " + npy.header);
    }
    npy.descr = match[1];
    npy.fortran_order = match[2] == "True";
    npy.length = std::stoull(match[3]);
    npy.shape = {static_cast<std::size_t>(npy.length)};
    npy.data = bytes.substr(npy.data_offset);
    return npy;
}

NpzContent read_npz(const std::string& bytes) {
    NpzContent npz;
    npz.members = read_zip_bytes(bytes);
    for (const auto& member : npz.members) {
        // The key is the member name without its last four characters, so x.npy becomes x. A
        // repeated key overwrites the earlier array.
        const std::string name = member.name.substr(0, member.name.size() - 4);
        npz.arrays[name] = parse_npy(member.content);
    }
    return npz;
}

std::vector<double> as_f8(const NpyArray& array) {
    if (array.descr != "<f8")
        throw std::runtime_error("npy: not <f8");
    // The element count is the byte count divided by 8, dropping any partial trailing element. The
    // bytes are copied unchanged into the doubles.
    std::vector<double> out(array.data.size() / 8);
    std::memcpy(out.data(), array.data.data(), out.size() * 8);
    return out;
}

std::vector<std::int32_t> as_i4(const NpyArray& array) {
    if (array.descr != "<i4")
        throw std::runtime_error("npy: not <i4");
    // Same as as_f8 with 4-byte elements: the count drops a partial trailing element, and the
    // bytes are copied unchanged.
    std::vector<std::int32_t> out(array.data.size() / 4);
    std::memcpy(out.data(), array.data.data(), out.size() * 4);
    return out;
}

}  // namespace zelq::testing
