#pragma once

#include "zelq_error.h"

#include <string>
#include <string_view>
#include <system_error>

// Private temporary directories (mode 0700, under the system's temporary folder).
namespace zelq {

// A directory that could not be made; what() is "<reason>: '<pattern>'".
class TempDirectoryError : public Error {
public:
    TempDirectoryError(std::string pattern, int error_number);
    const std::string& pattern() const noexcept { return pattern_; }

private:
    std::string pattern_;
};

// Makes a new directory named `prefix` plus six random characters and returns its path; throws
// TempDirectoryError.
std::string create_private_temp_dir(std::string_view prefix);

// A new private temporary directory, removed with its content when the object goes.
class ScopedTempDir {
public:
    explicit ScopedTempDir(std::string_view prefix = "zelq_");
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    const std::string& path() const noexcept { return path_; }
    // `name` inside the directory.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Removes the directory now (nothing when it is gone already); returns the failure.
    std::error_code remove() noexcept;

private:
    std::string path_;
};

}  // namespace zelq
