#include "package_writer.h"

#include "npz_writer.h"
#include "zip_writer.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace bundlesave {

namespace {

constexpr int kPackageDeflateLevel = 1;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

std::runtime_error probe_error(const std::string& member, const char* what) {
    return std::runtime_error("无法读取ZIP成员 " + member + " 的压缩大小: " + what);
}

// The compressed size of the member whose local header starts at `offset` of the archive
// file, as recorded in that header (or its Zip64 extra field) once the member is finished.
std::uint64_t recorded_compressed_size(const std::string& path, std::uint64_t offset, const std::string& member) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    std::array<unsigned char, kLocalHeaderSize> header{};
    if (!file.read(reinterpret_cast<char*>(header.data()), header.size())) {
        throw probe_error(member, "local header missing");
    }
    if (le32(header.data()) != kLocalHeaderSignature)
        throw probe_error(member, "no local header");
    if ((le16(header.data() + 6) & 0x0008) != 0)
        throw probe_error(member, "sizes in a data descriptor");
    const std::uint32_t compressed = le32(header.data() + 18);
    const std::uint32_t uncompressed = le32(header.data() + 22);
    const std::uint16_t name_length = le16(header.data() + 26);
    const std::uint16_t extra_length = le16(header.data() + 28);
    std::string name(name_length, '\0');
    std::string extra(extra_length, '\0');
    if (!file.read(name.data(), name_length) || !file.read(extra.data(), extra_length)) {
        throw probe_error(member, "local header truncated");
    }
    if (name != member)
        throw probe_error(member, "local header of another member");
    if (compressed != kZip64Marker)
        return compressed;
    // Zip64: the extra field holds the original size first (when its field is marked), then
    // the compressed size.
    const auto* bytes = reinterpret_cast<const unsigned char*>(extra.data());
    std::size_t position = 0;
    while (position + 4 <= extra.size()) {
        const std::uint16_t id = le16(bytes + position);
        const std::uint16_t size = le16(bytes + position + 2);
        position += 4;
        if (position + size > extra.size())
            break;
        if (id == kZip64ExtraId) {
            const std::size_t at = uncompressed == kZip64Marker ? 8 : 0;
            if (at + 8 > size)
                break;
            return le64(bytes + position + at);
        }
        position += size;
    }
    throw probe_error(member, "Zip64 extra field missing");
}

}  // namespace

struct PackageWriter::Impl {
    std::string path;
    zelq::streamrail::ZipWriter zip;

    explicit Impl(const std::string& file_path)
        : path(file_path),
          zip(file_path, zelq::streamrail::ZipWriter::OpenMode::create,
              zelq::streamrail::ZipWriter::Compression::deflate(kPackageDeflateLevel)) {}

    // Every member so far is complete on disk, so the next one starts at the file's end.
    std::uint64_t next_member_offset() const { return std::filesystem::file_size(path); }
};

PackageWriter::PackageWriter(const std::string& path) : impl_(std::make_unique<Impl>(path)) {}

PackageWriter::~PackageWriter() = default;

void PackageWriter::add_file(const std::string& member_name, const std::string& file_path) {
    impl_->zip.add_file(member_name, file_path);
}

void PackageWriter::add_text(const std::string& member_name, std::string_view text) {
    impl_->zip.add_member(member_name, text);
}

std::uint64_t PackageWriter::add_npz(const std::string& member_name, const zelq::streamrail::SampleArray& samples) {
    const std::uint64_t offset = impl_->next_member_offset();
    zelq::streamrail::save_npz_into_zip(impl_->zip, member_name, samples);
    return recorded_compressed_size(impl_->path, offset, member_name);
}

void PackageWriter::close() {
    impl_->zip.close();
}

void PackageWriter::abandon() noexcept {
    try {
        impl_->zip.close();
    } catch (...) {
        // The file is removed by the caller.
    }
}

}  // namespace bundlesave
