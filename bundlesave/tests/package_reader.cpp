/*
 * Reads export packages for the tests without using the export code. read_zip walks every member
 * of a ZIP file through minizip and reads each member in full, so closing it checks the CRC;
 * read_zip_bytes first writes an in-memory archive to a temporary file because read_zip opens by
 * path. parse_npy splits an NPY 1.0 file into its header fields and raw data. read_npz joins the
 * two, keying each array by its member name, and as_f8 and as_i4 turn raw data into numbers once
 * the descr matches.
 */
#include "package_reader.h"

#include <unzip.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace bundlesave_test {

namespace {

// Deleter that lets a unique_ptr close the unzip handle on every way out of read_zip, throws from
// inside the member loop included.
struct UnzCloser {
    void operator()(void* file) const { unzClose(file); }
};

// Keeps the minizip status in the message: zip_error("walk", 5) gives "zip: walk (5)".
std::runtime_error zip_error(const std::string& what, int code) {
    return std::runtime_error("zip: " + what + " (" + std::to_string(code) + ")");
}

// A file under the temporary folder, removed with the object.
class TempFile {
public:
    // mkstemp creates the file and rewrites the six X's in place, so pattern then holds the real
    // path stored in path_.
    explicit TempFile(const std::string& bytes) {
        std::string pattern = (std::filesystem::temp_directory_path() / "bundlesave_npz_XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            throw std::runtime_error("mkstemp failed");
        path_ = pattern;
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        ::close(fd);
        if (written != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("write failed");
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Returns the text after "'key': " in the header dictionary. A tuple keeps its parentheses, a
// quoted value loses its quotes, and anything else runs up to the next comma, so "'fortran_order':
// False, " yields "False".
std::string dict_value(const std::string& header, const std::string& key) {
    const std::string quoted = "'" + key + "': ";
    const auto at = header.find(quoted);
    if (at == std::string::npos)
        throw std::runtime_error("npy: no key " + key);
    const auto start = at + quoted.size();
    if (header[start] == '(')
        return header.substr(start, header.find(')', start) - start + 1);
    if (header[start] == '\'')
        return header.substr(start + 1, header.find('\'', start + 1) - start - 1);
    return header.substr(start, header.find(',', start) - start);
}

}  // namespace

std::vector<ZipMember> read_zip(const std::string& path) {
    std::unique_ptr<void, UnzCloser> zip(unzOpen64(path.c_str()));
    if (!zip)
        throw std::runtime_error("zip: cannot open " + path);
    std::vector<ZipMember> members;
    int status = unzGoToFirstFile(zip.get());
    while (status == UNZ_OK) {
        unz_file_info64 info{};
        char name[4096];
        int code = unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0);
        if (code != UNZ_OK)
            throw zip_error("file info", code);
        ZipMember member;
        member.name = name;
        member.method = info.compression_method;
        member.flag = info.flag;
        member.compressed_size = info.compressed_size;
        member.uncompressed_size = info.uncompressed_size;
        member.crc = info.crc;
        code = unzOpenCurrentFile(zip.get());
        if (code != UNZ_OK)
            throw zip_error("open " + member.name, code);
        // The buffer is sized from the recorded uncompressed size, and reads go in pieces of at
        // most 1<<30 bytes because unzReadCurrentFile takes an unsigned count.
        member.content.resize(static_cast<std::size_t>(info.uncompressed_size));
        std::size_t got = 0;
        while (got < member.content.size()) {
            const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(member.content.size() - got, 1u << 30));
            const int read = unzReadCurrentFile(zip.get(), member.content.data() + got, chunk);
            // Zero means the member ended before its recorded size; a negative value is a minizip
            // error code.
            if (read <= 0)
                throw zip_error("read " + member.name, read);
            got += static_cast<std::size_t>(read);
        }
        // One more read must report end of data, or the member holds more bytes than its recorded
        // size.
        char extra = 0;
        if (unzReadCurrentFile(zip.get(), &extra, 1) != 0)
            throw std::runtime_error("zip: member longer than recorded");
        // This is where minizip reports a CRC mismatch, which it can only check because the whole
        // member was read above.
        code = unzCloseCurrentFile(zip.get());
        if (code != UNZ_OK)
            throw zip_error("close (CRC) " + member.name, code);
        members.push_back(std::move(member));
        status = unzGoToNextFile(zip.get());
    }
    // The loop stops on any status other than UNZ_OK, and only end-of-list counts as a normal
    // finish.
    if (status != UNZ_END_OF_LIST_OF_FILE)
        throw zip_error("walk", status);
    return members;
}

std::vector<ZipMember> read_zip_bytes(const std::string& bytes) {
    // The temporary file exists only until read_zip returns, which is enough because members hold
    // their content as copies.
    const TempFile file(bytes);
    return read_zip(file.path());
}

NpyArray parse_npy(const std::string& bytes) {
    // Ten bytes is the smallest prefix: six of magic, two of version and two of header length.
    if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0)
        throw std::runtime_error("npy: bad magic");
    if (bytes[6] != 1 || bytes[7] != 0)
        throw std::runtime_error("npy: not version 1.0");
    // Little-endian 16-bit length: bytes 0x76 and 0x00 give 118, so the data starts at offset 128.
    const std::size_t header_length =
        static_cast<unsigned char>(bytes[8]) | (static_cast<std::size_t>(static_cast<unsigned char>(bytes[9])) << 8);
    NpyArray array;
    array.data_offset = 10 + header_length;
    if (bytes.size() < array.data_offset)
        throw std::runtime_error("npy: truncated header");
    array.header = bytes.substr(10, header_length);
    array.descr = dict_value(array.header, "descr");
    array.fortran_order = dict_value(array.header, "fortran_order") == "True";
    const std::string shape = dict_value(array.header, "shape");
    // For "(3, 4)" the scan starts after '(', stoul reads 3, ", " is skipped, then 4 is read, and
    // the scan stops at ')'. "()" gives an empty shape and "(5,)" gives {5}.
    std::size_t position = 1;
    while (position < shape.size() && shape[position] != ')') {
        std::size_t used = 0;
        array.shape.push_back(std::stoul(shape.substr(position), &used));
        position += used;
        while (position < shape.size() && (shape[position] == ',' || shape[position] == ' '))
            ++position;
    }
    // The data is everything after the header and is not checked against shape or descr.
    array.data = bytes.substr(array.data_offset);
    return array;
}

NpzContent read_npz(const std::string& bytes) {
    NpzContent npz;
    npz.members = read_zip_bytes(bytes);
    for (const auto& member : npz.members) {
        // Drops the last four characters, so "a.npy" becomes "a"; a later member with the same
        // stem replaces the earlier array.
        const std::string name = member.name.substr(0, member.name.size() - 4);
        npz.arrays[name] = parse_npy(member.content);
    }
    return npz;
}

std::vector<double> as_f8(const NpyArray& array) {
    if (array.descr != "<f8")
        throw std::runtime_error("npy: not <f8");
    // Whole 8-byte values only: any trailing bytes short of a value are dropped.
    std::vector<double> out(array.data.size() / 8);
    std::memcpy(out.data(), array.data.data(), out.size() * 8);
    return out;
}

std::vector<std::int32_t> as_i4(const NpyArray& array) {
    if (array.descr != "<i4")
        throw std::runtime_error("npy: not <i4");
    // Same as as_f8 with 4-byte values.
    std::vector<std::int32_t> out(array.data.size() / 4);
    std::memcpy(out.data(), array.data.data(), out.size() * 4);
    return out;
}

}  // namespace bundlesave_test
