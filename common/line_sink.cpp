#include "line_sink.h"

#include <iostream>
#include <memory>
#include <mutex>

namespace zelq {

namespace {

void print_line(const std::string& line) {
    std::string out;
    out.reserve(line.size() + 1);
    out += line;
    out.push_back('\n');
    std::cout << out << std::flush;
}

}  // namespace

void emit_lines(const line_sink& sink, std::string_view text) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        const std::string line(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (sink) {
            sink(line);
        } else {
            print_line(line);
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

line_sink make_serialized_sink(line_sink inner) {
    auto lock = std::make_shared<std::mutex>();
    return [lock, inner = std::move(inner)](const std::string& line) {
        const std::lock_guard<std::mutex> guard(*lock);
        if (inner) {
            inner(line);
        } else {
            print_line(line);
        }
    };
}

}  // namespace zelq
