/*
 * Checks Md5Digest against fixed text-to-digest pairs, feeding each text whole and then one byte
 * per update call, so splitting the input must not change the digest. It then checks that
 * md5_of_file matches the in-memory digest of the same bytes, and that a missing path and a
 * directory both raise ImportError.
 */
#include "package_builder.h"

#include "import_errors.h"
#include "md5_digest.h"

#include <gtest/gtest.h>

namespace zelq::bundleload {
namespace {

TEST(Md5DigestTest, KnownDigests) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : cases) {
        Md5Digest whole;
        whole.update(text);
        EXPECT_EQ(whole.hex_digest(), digest) << text;
        Md5Digest pieces;
        for (const char c : text)
            pieces.update(&c, 1);
        EXPECT_EQ(pieces.hex_digest(), digest) << text;
    }
}

TEST(Md5DigestTest, FileDigestMatchesTheDigestOfItsBytes) {
    test::TempDir dir;
    std::string bytes;
    // 100000 bytes span many 64-byte MD5 blocks, so the file is digested across many updates.
    for (int i = 0; i < 100000; ++i)
        bytes.push_back(static_cast<char>(i * 7));
    test::write_file(dir.file("f.bin"), bytes);
    Md5Digest digest;
    digest.update(bytes);
    EXPECT_EQ(md5_of_file(dir.file("f.bin")), digest.hex_digest());
    EXPECT_THROW(md5_of_file(dir.file("missing")), ImportError);
    EXPECT_THROW(md5_of_file(dir.path()), ImportError);
}

}  // namespace
}  // namespace zelq::bundleload
