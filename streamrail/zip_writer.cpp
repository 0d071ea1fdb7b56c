/*
 * Writes a ZIP archive through minizip, whose file callbacks are wrapped so each write records the
 * furthest offset reached. The distance from the end of a member's local header to that offset
 * gives the member's compressed size. Members are opened by open_member in one of two ways. Either
 * minizip compresses the data passed to write, or they are opened raw for bytes that
 * deflate_member compressed beforehand, and add_deflated then closes them with the size and CRC it
 * computed. Only one member is open at a time: opening another ends the current one, and close or
 * the destructor ends it before writing the central directory.
 */
#include "zip_writer.h"

#include "file_handles.h"
#include "messages.h"
#include "streamrail_error.h"

#include <zip.h>
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace zelq::streamrail {

namespace {

// General purpose flag bit 11, the ZIP language-encoding flag for UTF-8 names.
constexpr unsigned long UTF8_NAME_FLAG = 1u << 11;
// Version made by: host 3 (Unix) in the high byte and version 2.0 in the low byte, so readers take
// the upper external attribute bits as a Unix mode.
constexpr unsigned long MADE_BY_UNIX = (3u << 8) | 20u;
// The upper 16 bits of the external attributes hold the Unix mode: a regular file with permissions
// 644.
constexpr unsigned long REGULAR_FILE_RW_R_R = 0100644u << 16;
// zipWriteInFileInZip takes an unsigned length.
constexpr std::size_t MAX_WRITE = std::size_t{1} << 30;
// Read buffer for add_file, 1 MiB.
constexpr std::size_t FILE_BLOCK = std::size_t{1} << 20;
// Output buffer for deflate_member's zlib calls, 64 KiB.
constexpr std::size_t DEFLATE_BLOCK = std::size_t{1} << 16;

zipFile zip_handle(void* handle) {
    return static_cast<zipFile>(handle);
}

// Fills minizip's entry info. A zero time means now, and the local broken-down time goes into
// tmz_date; dosDate stays 0 so minizip derives the DOS date from tmz_date. DOS dates start in
// 1980, so earlier years are clamped to it.
zip_fileinfo file_info(std::time_t modified) {
    zip_fileinfo info{};
    if (modified == 0) {
        modified = std::time(nullptr);
    }
    std::tm local{};
    localtime_r(&modified, &local);
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(std::max(local.tm_year + 1900, 1980));
    info.dosDate = 0;
    info.internal_fa = 0;
    info.external_fa = REGULAR_FILE_RW_R_R;
    return info;
}

}  // namespace

// minizip's own file functions, with every write noting how far into the file it reached: a
// member's data runs from the end of its local header to the furthest write before the next
// member (minizip writes no data descriptor; it only seeks back to patch the header).
struct ZipWriter::WriteTracker {
    zlib_filefunc64_def functions{};
    write_file_func write = nullptr;
    tell64_file_func tell = nullptr;
    std::uint64_t reached = 0;

    // Calls the stock write, then asks for the stream position. Taking the maximum keeps minizip's
    // seek back to patch a local header from lowering reached.
    static uLong ZCALLBACK tracked_write(voidpf opaque, voidpf stream, const void* buffer, uLong size) {
        auto* self = static_cast<WriteTracker*>(opaque);
        const uLong written = self->write(nullptr, stream, buffer, size);
        self->reached = std::max<std::uint64_t>(self->reached, self->tell(nullptr, stream));
        return written;
    }

    // Starts from minizip's stdio functions and swaps in tracked_write. The tracker sits on the
    // heap behind a unique_ptr, so the opaque pointer stays valid while the handle is open.
    WriteTracker() {
        fill_fopen64_filefunc(&functions);
        write = functions.zwrite_file;
        tell = functions.ztell64_file;
        functions.zwrite_file = &tracked_write;
        functions.opaque = this;  // minizip's fopen functions do not use it
    }
};

ZipWriter::ZipWriter(const std::string& path, OpenMode mode, Compression default_compression)
    : path_(path), default_compression_(default_compression), tracker_(std::make_unique<WriteTracker>()) {
    // Append mode adds members after those the archive already holds. On failure handle_ stays
    // null, so the destructor does nothing.
    handle_ = zipOpen2_64(path.c_str(), mode == OpenMode::append ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE,
                          nullptr, &tracker_->functions);
    if (handle_ == nullptr) {
        throw StreamrailError(ErrorKind::runtime, std::string(messages::ZIP_OPEN_FAILED) + path);
    }
}

ZipWriter::~ZipWriter() {
    if (handle_ == nullptr) {
        return;
    }
    // Statuses are ignored here because a destructor cannot report them.
    if (member_open_) {
        zipCloseFileInZip(zip_handle(handle_));
    }
    zipClose(zip_handle(handle_), nullptr);
}

void ZipWriter::fail(const std::string& what) const {
    throw StreamrailError(ErrorKind::runtime, std::string(messages::ZIP_WRITE_FAILED) + path_ + ": " + what);
}

void ZipWriter::begin_member(std::string_view name, std::uint64_t expected_size, Compression compression,
                             std::time_t modified) {
    open_member(name, expected_size, compression, modified, false);
}

void ZipWriter::open_member(std::string_view name, std::uint64_t expected_size, Compression compression,
                            std::time_t modified, bool raw) {
    if (handle_ == nullptr) {
        throw StreamrailError(ErrorKind::runtime, std::string(messages::ZIP_NOT_OPEN));
    }
    // Opening a member finishes the previous one first, and that can throw.
    if (member_open_) {
        end_member();
    }
    member_name_.assign(name);
    const zip_fileinfo info = file_info(modified);
    // UNKNOWN_SIZE is above the threshold, so a member of unknown size always gets Zip64 fields.
    const int zip64 = expected_size >= ZIP64_THRESHOLD ? 1 : 0;
    // Any method other than 0 is written as Deflate.
    const int method = compression.method == 0 ? 0 : Z_DEFLATED;
    // The language-encoding flag marks names that are not plain ASCII.
    const bool ascii = std::all_of(member_name_.begin(), member_name_.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // With raw set, minizip writes the data passed to write as it stands; -MAX_WBITS selects raw
    // Deflate without a zlib wrapper, which is what ZIP members hold.
    const int status =
        zipOpenNewFileInZip4_64(zip_handle(handle_), member_name_.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                method, compression.level, raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                nullptr, 0, MADE_BY_UNIX, ascii ? 0 : UTF8_NAME_FLAG, zip64);
    if (status != ZIP_OK) {
        fail("cannot add member " + member_name_ + " (" + std::to_string(status) + ")");
    }
    member_open_ = true;
    // minizip has just written the local header, so reached marks where this member's data begins.
    member_start_ = tracker_->reached;
    last_compressed_size_ = 0;
}

void ZipWriter::write(const void* data, std::size_t size) {
    if (!member_open_) {
        throw StreamrailError(ErrorKind::runtime, std::string(messages::ZIP_NOT_OPEN));
    }
    auto bytes = static_cast<const char*>(data);
    while (size > 0) {
        // Each piece is at most 1 GiB to fit the unsigned length; e.g. 3 GiB goes out in three
        // calls.
        const std::size_t piece = std::min(size, MAX_WRITE);
        // errno is cleared so that a failure reports an OS error only when the write set one.
        errno = 0;
        if (zipWriteInFileInZip(zip_handle(handle_), bytes, static_cast<unsigned>(piece)) != ZIP_OK) {
            fail("cannot write member " + member_name_ + (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
        }
        bytes += piece;
        size -= piece;
    }
}

void ZipWriter::end_member() {
    if (!member_open_) {
        return;
    }
    // Cleared before closing, so close() and the destructor do not retry a failed close.
    member_open_ = false;
    if (zipCloseFileInZip(zip_handle(handle_)) != ZIP_OK) {
        fail("cannot finish member " + member_name_);
    }
    // For example, data starting at 130 with writes reaching 1130 gives 1000, even though patching
    // the header afterwards writes at lower offsets.
    last_compressed_size_ = tracker_->reached - member_start_;
}

ZipWriter::DeflatedMember ZipWriter::deflate_member(const std::function<void(const Sink&)>& produce,
                                                    Compression compression) {
    DeflatedMember member;
    member.compression = compression;
    uLong crc = crc32(0L, Z_NULL, 0);
    // Stored members keep the bytes as they come, along with the running CRC and size.
    if (compression.method == 0) {
        produce([&](const char* data, std::size_t size) {
            crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data), size);
            member.bytes.append(data, size);
            member.size += size;
        });
        member.crc = static_cast<std::uint32_t>(crc);
        return member;
    }
    // The parameters minizip gives zlib for a member.
    z_stream stream{};
    if (deflateInit2(&stream, compression.level, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw StreamrailError(ErrorKind::runtime, std::string(messages::ZIP_WRITE_FAILED) + "deflateInit2");
    }
    // deflateEnd runs on every exit, including the throws below.
    std::unique_ptr<z_stream, int (*)(z_stream*)> owner(&stream, &deflateEnd);
    std::unique_ptr<char[]> out(new char[DEFLATE_BLOCK]);
    // Runs deflate into the 64 KiB buffer until a call leaves it not full, since a full buffer may
    // leave output pending. With Z_FINISH it also continues until Z_STREAM_END, so all output is
    // flushed.
    const auto pump = [&](int flush) {
        int status = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.get());
            stream.avail_out = static_cast<uInt>(DEFLATE_BLOCK);
            status = deflate(&stream, flush);
            if (status == Z_STREAM_ERROR) {
                throw StreamrailError(ErrorKind::runtime, std::string(messages::ZIP_WRITE_FAILED) + "deflate");
            }
            member.bytes.append(out.get(), DEFLATE_BLOCK - stream.avail_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    };
    produce([&](const char* data, std::size_t size) {
        member.size += size;
        while (size > 0) {
            // avail_in is a uInt, so input goes in pieces of at most 1 GiB; a Z_NO_FLUSH pump
            // returns once deflate has taken the whole piece.
            const std::size_t piece = std::min(size, MAX_WRITE);
            crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data), piece);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            stream.avail_in = static_cast<uInt>(piece);
            pump(Z_NO_FLUSH);
            data += piece;
            size -= piece;
        }
    });
    // No input is left; Z_FINISH drains what zlib still buffers and ends the stream.
    stream.avail_in = 0;
    pump(Z_FINISH);
    member.crc = static_cast<std::uint32_t>(crc);
    return member;
}

void ZipWriter::add_deflated(std::string_view name, const DeflatedMember& member, std::time_t modified) {
    // A raw open: member.size decides on Zip64, and the compressed bytes are written unchanged.
    open_member(name, member.size, member.compression, modified, true);
    write(member.bytes.data(), member.bytes.size());
    // Cleared before closing, as in end_member. The raw close needs the uncompressed size and CRC
    // because minizip never saw that data.
    member_open_ = false;
    if (zipCloseFileInZipRaw64(zip_handle(handle_), member.size, member.crc) != ZIP_OK) {
        fail("cannot finish member " + member_name_);
    }
    last_compressed_size_ = tracker_->reached - member_start_;
}

void ZipWriter::add_member(std::string_view name, const void* data, std::size_t size) {
    add_member(name, data, size, default_compression_);
}

void ZipWriter::add_member(std::string_view name, const void* data, std::size_t size, Compression compression) {
    begin_member(name, size, compression);
    write(data, size);
    end_member();
}

void ZipWriter::add_file(std::string_view name, const std::string& file_path) {
    add_file(name, file_path, default_compression_);
}

void ZipWriter::add_file(std::string_view name, const std::string& file_path, Compression compression) {
    // fstat supplies the size for the Zip64 decision and the modification time for the member.
    FilePtr file(std::fopen(file_path.c_str(), "rb"));
    struct stat status {};
    if (!file || fstat(fileno(file.get()), &status) != 0) {
        throw StreamrailError(ErrorKind::runtime,
                              std::string(messages::FILE_READ_FAILED) + file_path + ": " + std::strerror(errno));
    }
    begin_member(name, static_cast<std::uint64_t>(status.st_size), compression, status.st_mtime);
    std::unique_ptr<char[]> buffer(new char[FILE_BLOCK]);
    for (;;) {
        const std::size_t got = std::fread(buffer.get(), 1, FILE_BLOCK, file.get());
        if (got > 0) {
            write(buffer.get(), got);
        }
        // A short read means end of file or an error. On error the member is ended first, so none
        // is left open, and then the read failure is thrown.
        if (got < FILE_BLOCK) {
            if (std::ferror(file.get())) {
                end_member();
                throw StreamrailError(ErrorKind::runtime, std::string(messages::FILE_READ_FAILED) + file_path);
            }
            break;
        }
    }
    end_member();
}

void ZipWriter::close() {
    if (handle_ == nullptr) {
        return;
    }
    // An open member is closed with its status ignored; only the central directory's status is
    // reported.
    if (member_open_) {
        member_open_ = false;
        zipCloseFileInZip(zip_handle(handle_));
    }
    const int status = zipClose(zip_handle(handle_), nullptr);
    // handle_ is cleared before the status is checked, so after a failure further close() calls
    // and the destructor do nothing.
    handle_ = nullptr;
    if (status != ZIP_OK) {
        fail("cannot write the central directory (" + std::to_string(status) + ")");
    }
}

}  // namespace zelq::streamrail
