#include "test_files.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zelq::testing {

// Reads and writes whole files in binary mode, so bytes pass unchanged, and turns a failed open or
// write into std::runtime_error naming the path.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failed open and a failed write both throw.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace zelq::testing
