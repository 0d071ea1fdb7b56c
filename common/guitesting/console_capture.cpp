/*
 * Sends everything written to std::cout into a mutex-guarded string while a ConsoleCapture lives,
 * then restores the earlier buffer; text() and lines() read the output captured so far.
 */
#include "console_capture.h"

#include <iostream>

namespace zelq::guitesting {

ConsoleCapture::ConsoleCapture() {
    // Flushing first sends pending output to the old buffer, so it does not leak into the capture.
    std::cout.flush();
    previous_ = std::cout.rdbuf(&buffer_);
}

ConsoleCapture::~ConsoleCapture() {
    std::cout.rdbuf(previous_);
}

std::string ConsoleCapture::text() const {
    return buffer_.text();
}

std::vector<std::string> ConsoleCapture::lines() const {
    std::vector<std::string> lines;
    const std::string all = text();
    std::size_t start = 0;
    // Only newline-terminated lines are returned; text after the last newline is left out.
    for (std::size_t end = all.find('\n'); end != std::string::npos; end = all.find('\n', start)) {
        lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string ConsoleCapture::LockedBuffer::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

ConsoleCapture::LockedBuffer::int_type ConsoleCapture::LockedBuffer::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return traits_type::not_eof(ch);
    std::lock_guard<std::mutex> lock(mutex_);
    text_.push_back(traits_type::to_char_type(ch));
    return ch;
}

std::streamsize ConsoleCapture::LockedBuffer::xsputn(const char* data, std::streamsize count) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(data, static_cast<std::size_t>(count));
    return count;
}

}  // namespace zelq::guitesting
