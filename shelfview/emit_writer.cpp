/*
 * Collects written text and cuts it into lines. Each line that is not blank goes to one emit
 * function. write and flush share one mutex and one buffer.
 */
#include "emit_writer.h"

#include "utf8_text.h"

#include <QString>

namespace zelq::shelfview {

namespace {

// Blank means empty, or only white space once the bytes are decoded as UTF-8 and trimmed.
bool is_blank(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size())).trimmed().isEmpty();
}

}  // namespace

EmitWriter::EmitWriter(std::function<void(const std::string&)> emit_func) : _emit(std::move(emit_func)) {}

std::size_t EmitWriter::write(const std::string& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    _buf += s;
    std::size_t line_feed;
    // Example: a buffer of "a\n\nb" emits "a", drops the empty line and keeps "b" for a later
    // write or flush. _emit runs while the lock is held, so it must not write to or flush this
    // same writer.
    while ((line_feed = _buf.find('\n')) != std::string::npos) {
        std::string line = _buf.substr(0, line_feed);
        _buf.erase(0, line_feed + 1);
        if (!is_blank(line)) {
            _emit(line);
        }
    }
    // Counts only the characters of `s`, not what was already buffered or what was emitted.
    return zelq::code_point_count(s);
}

void EmitWriter::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!is_blank(_buf)) {
        _emit(_buf);
    }
    _buf.clear();
}

zelq::line_sink EmitWriter::line_sink() {
    // The lambda captures only `this`, so every call goes through write and its lock.
    return [this](const std::string& line) { write(line + "\n"); };
}

}  // namespace zelq::shelfview
