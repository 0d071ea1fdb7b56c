#pragma once

#include "sample_array.h"
#include "zip_writer.h"

#include <cstdint>
#include <string_view>

// Storing a sample array as one member of a ZIP archive held open by the caller.
namespace zelq::streamrail {

// Adds the NPZ image of `data` (see NpzImage) as the member `arcname` of `zipf`, with the
// archive's default compression and the current local time, streamed into the member without
// building the NPZ in memory. Returns the NPZ size, which is the member's uncompressed size.
// Archive failures propagate as StreamrailError (runtime).
std::uint64_t save_npz_into_zip(ZipWriter& zipf, std::string_view arcname, const SampleArray& data);

// The NPZ image of `data` compressed apart from any archive, on the calling thread, to be added
// with ZipWriter::add_deflated: the archive then holds the bytes save_npz_into_zip writes with
// the same compression.
ZipWriter::DeflatedMember deflate_npz(const SampleArray& data, ZipWriter::Compression compression);

// The same NPZ compressed into one zstd frame (level 3, content size in the frame header, no
// checksum) and added as the member `arcname` (by convention ending in ".zst"). Returns the
// frame size, the member's uncompressed size. Without zstd it fails with StreamrailError
// (runtime) "zstd 压缩不可用，请安装 zstd 库 (libzstd) 后重试: <cause>" before the archive is
// touched.
std::uint64_t save_npz_into_zip_zstd(ZipWriter& zipf, std::string_view arcname, const SampleArray& data);

// Whether save_npz_into_zip_zstd can compress: built with zstd and not disabled.
bool zstd_available() noexcept;

// Test seam: makes save_npz_into_zip_zstd behave as on a build without zstd.
void set_zstd_disabled_for_testing(bool disabled) noexcept;

}  // namespace zelq::streamrail
