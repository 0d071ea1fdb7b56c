#pragma once

#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

// Captures what is written to std::cout while it lives (from any thread), for tests of the
// console lines.
namespace zelq::guitesting {

class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string text() const;
    // The complete lines written so far, without their line breaks.
    std::vector<std::string> lines() const;
    bool contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }

private:
    class LockedBuffer : public std::streambuf {
    public:
        std::string text() const;

    protected:
        int_type overflow(int_type ch) override;
        std::streamsize xsputn(const char* data, std::streamsize count) override;

    private:
        mutable std::mutex mutex_;
        std::string text_;
    };

    LockedBuffer buffer_;
    std::streambuf* previous_ = nullptr;
};

}  // namespace zelq::guitesting
