/*
 * Writes a sample array's NPZ image into a ZIP archive in one of three ways: stored with the
 * archive's compression, deflated separately for adding later, or wrapped in one zstd frame. Each
 * path checks the columns first, since NpzImage sizes all three columns by data.size(). It then
 * streams NpzImage::write_to output into its target.
 */
#include "npz_writer.h"

#include "messages.h"
#include "npz_image.h"
#include "streamrail_error.h"

#ifdef ZELQ_HAVE_ZSTD
#include <zstd.h>
#endif

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace zelq::streamrail {

namespace {

// Atomic so a test may toggle it while other threads query zstd_available or compress.
std::atomic<bool> zstd_disabled{false};

#ifdef ZELQ_HAVE_ZSTD
struct CctxFree {
    void operator()(ZSTD_CCtx* cctx) const { ZSTD_freeCCtx(cctx); }
};

[[noreturn]] void zstd_failed(std::size_t code) {
    throw StreamrailError(ErrorKind::runtime, std::string(messages::ZSTD_FAILED) + ZSTD_getErrorName(code));
}

void check_zstd(std::size_t code) {
    if (ZSTD_isError(code)) {
        zstd_failed(code);
    }
}
#endif

}  // namespace

bool zstd_available() noexcept {
#ifdef ZELQ_HAVE_ZSTD
    return !zstd_disabled.load();
#else
    return false;
#endif
}

void set_zstd_disabled_for_testing(bool disabled) noexcept {
    zstd_disabled.store(disabled);
}

std::uint64_t save_npz_into_zip(ZipWriter& zipf, std::string_view arcname, const SampleArray& data) {
    data.check_columns();
    const NpzImage image(data);
    zipf.begin_member(arcname, image.size());
    image.write_to([&zipf](const char* bytes, std::size_t size) { zipf.write(bytes, size); });
    zipf.end_member();
    return image.size();
}

ZipWriter::DeflatedMember deflate_npz(const SampleArray& data, ZipWriter::Compression compression) {
    data.check_columns();
    const NpzImage image(data);
    return ZipWriter::deflate_member([&image](const ZipWriter::Sink& sink) { image.write_to(sink); }, compression);
}

std::uint64_t save_npz_into_zip_zstd(ZipWriter& zipf, std::string_view arcname, const SampleArray& data) {
#ifndef ZELQ_HAVE_ZSTD
    (void)zipf;
    (void)arcname;
    (void)data;
    throw StreamrailError(ErrorKind::runtime,
                          std::string(messages::ZSTD_UNAVAILABLE) + std::string(messages::ZSTD_NOT_BUILT));
#else
    // Checked before check_columns and before any archive call, so a refused zstd save leaves zipf
    // untouched.
    if (zstd_disabled.load()) {
        throw StreamrailError(ErrorKind::runtime,
                              std::string(messages::ZSTD_UNAVAILABLE) + std::string(messages::ZSTD_DISABLED));
    }
    data.check_columns();
    const NpzImage image(data);
    std::unique_ptr<ZSTD_CCtx, CctxFree> cctx(ZSTD_createCCtx());
    if (!cctx) {
        throw StreamrailError(ErrorKind::runtime, std::string(messages::ZSTD_FAILED) + "ZSTD_createCCtx");
    }
    check_zstd(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 3));
    // Pledging the source size puts the content size in the frame header. zstd then fails if
    // write_to hands over a different byte count.
    check_zstd(ZSTD_CCtx_setPledgedSrcSize(cctx.get(), image.size()));

    std::vector<char> out(ZSTD_CStreamOutSize());
    std::uint64_t frame_size = 0;
    // Each call loops until zstd reports its goal met: for ZSTD_e_continue, the input is fully
    // consumed; for ZSTD_e_end, the frame is fully flushed (left is 0). Output is written to the
    // member as it appears and counted in frame_size.
    const auto compress = [&](const char* bytes, std::size_t size, ZSTD_EndDirective mode) {
        ZSTD_inBuffer input{bytes, size, 0};
        for (;;) {
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            const std::size_t left = ZSTD_compressStream2(cctx.get(), &output, &input, mode);
            check_zstd(left);
            if (output.pos > 0) {
                zipf.write(out.data(), output.pos);
                frame_size += output.pos;
            }
            const bool done = mode == ZSTD_e_end ? left == 0 : input.pos == input.size;
            if (done) {
                return;
            }
        }
    };
    // The frame size is known only after compressing, so the compress bound of the image size is
    // declared instead.
    zipf.begin_member(arcname, ZSTD_compressBound(static_cast<std::size_t>(image.size())));
    image.write_to([&](const char* bytes, std::size_t size) { compress(bytes, size, ZSTD_e_continue); });
    compress(nullptr, 0, ZSTD_e_end);
    zipf.end_member();
    return frame_size;
#endif
}

}  // namespace zelq::streamrail
