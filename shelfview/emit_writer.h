#pragma once

#include "line_sink.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

namespace zelq::shelfview {

// The line sink of a create-and-import run: cuts what is written into lines and hands every
// line that is not blank to one function. Each write and flush runs whole under the sink's
// lock, so lines written from several threads are never mixed.
class EmitWriter {
public:
    explicit EmitWriter(std::function<void(const std::string&)> emit_func);

    // Appends `s` and delivers every finished line that is not blank (line feed removed,
    // everything else kept). Returns the number of characters (code points) of `s`.
    std::size_t write(const std::string& s);
    // Delivers the unfinished rest unless it is blank, and empties it.
    void flush();

    // A sink for the libraries: each line they hand over is written with its line feed in one
    // write. The writer must outlive the sink.
    zelq::line_sink line_sink();

private:
    std::mutex mutex_;
    std::function<void(const std::string&)> _emit;
    std::string _buf;
};

}  // namespace zelq::shelfview
