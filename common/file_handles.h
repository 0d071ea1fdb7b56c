#pragma once

#include <cstdio>
#include <memory>

namespace zelq {

// Closes a C stream; a failure to close is for the caller to check with fclose(release()).
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace zelq
