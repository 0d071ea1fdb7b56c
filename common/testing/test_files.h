#pragma once

#include "temp_directory.h"
#include "zelq_error.h"

#include <string>
#include <string_view>

// Files, folders and errors in the tests of every library.
namespace zelq::testing {

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);

// A private directory under the system's temporary location, removed with its contents.
class TempDir {
public:
    TempDir() : directory_("zelq_test_") {}
    const std::string& path() const { return directory_.path(); }
    std::string file(std::string_view name) const { return directory_.file(std::string(name)); }

private:
    ScopedTempDir directory_;
};

// The message of the `Error` (or derived type) that `action` throws, "" when it throws none.
template <class Error = zelq::Error, class Action>
std::string error_of(Action&& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    return {};
}

}  // namespace zelq::testing
