/*
 * Creates uniquely named directories with mkdtemp, which makes them with mode 0700, and lets
 * ScopedTempDir remove one together with its contents when the object is destroyed.
 */
#include "temp_directory.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zelq {

namespace fs = std::filesystem;

TempDirectoryError::TempDirectoryError(std::string pattern, int error_number)
    : Error(std::string(std::strerror(error_number)) + ": '" + pattern + "'"), pattern_(std::move(pattern)) {}

std::string create_private_temp_dir(std::string_view prefix) {
    // mkdtemp rewrites the trailing XXXXXX in place, so pattern itself becomes the returned path.
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw TempDirectoryError(pattern, errno);
    }
    return pattern;
}

ScopedTempDir::ScopedTempDir(std::string_view prefix) : path_(create_private_temp_dir(prefix)) {}

ScopedTempDir::~ScopedTempDir() {
    remove();
}

// The error_code overloads keep this noexcept, so the destructor never throws. A directory that is
// already gone reports no error.
std::error_code ScopedTempDir::remove() noexcept {
    std::error_code error;
    if (fs::exists(path_, error)) {
        fs::remove_all(path_, error);
    }
    return error;
}

}  // namespace zelq
