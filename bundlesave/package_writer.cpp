/*
 * Holds the ZIP writer in an Impl so that one compression setting, fixed here, applies to every
 * member. That covers members written straight into the archive and members deflated beforehand by
 * pack_npz and added later with add_packed_npz.
 */
#include "package_writer.h"

#include "npz_writer.h"
#include "zip_writer.h"

namespace zelq::bundlesave {

namespace {

// Used both by the archive and by pack_npz, so a member packed ahead is compressed exactly as
// add_npz would compress it.
constexpr int kPackageDeflateLevel = 1;

}  // namespace

struct PackageWriter::Impl {
    zelq::streamrail::ZipWriter zip;

    explicit Impl(const std::string& file_path)
        : zip(file_path, zelq::streamrail::ZipWriter::OpenMode::create,
              zelq::streamrail::ZipWriter::Compression::deflate(kPackageDeflateLevel)) {}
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
    zelq::streamrail::save_npz_into_zip(impl_->zip, member_name, samples);
    // The size is read right after the write because it describes only the most recently added
    // member.
    return impl_->zip.last_member_compressed_size();
}

// Static and touching no archive, so it can run on worker threads while a single thread adds the
// results through add_packed_npz.
zelq::streamrail::ZipWriter::DeflatedMember PackageWriter::pack_npz(const zelq::streamrail::SampleArray& samples) {
    return zelq::streamrail::deflate_npz(samples,
                                         zelq::streamrail::ZipWriter::Compression::deflate(kPackageDeflateLevel));
}

std::uint64_t PackageWriter::add_packed_npz(const std::string& member_name,
                                            const zelq::streamrail::ZipWriter::DeflatedMember& member) {
    impl_->zip.add_deflated(member_name, member);
    return impl_->zip.last_member_compressed_size();
}

void PackageWriter::close() {
    impl_->zip.close();
}

// Any failure from closing is swallowed to keep the noexcept promise; the incomplete file is left
// for the caller to remove.
void PackageWriter::abandon() noexcept {
    try {
        impl_->zip.close();
    } catch (...) {
        // The file is removed by the caller.
    }
}

}  // namespace zelq::bundlesave
