#include "line_sink.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>

namespace zelq {

namespace {

std::mutex& console_lock() {
    static std::mutex lock;
    return lock;
}

sigset_t sigpipe_only() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

bool sigpipe_pending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

// Holds SIGPIPE back for the calling thread while it lives (as libpq does around its socket
// writes), so that a write into a pipe without reader fails with EPIPE instead of ending the
// process whatever the host program set for the signal.
class SigpipeHold {
public:
    SigpipeHold() {
        const sigset_t pipe = sigpipe_only();
        pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
        pending_before_ = sigpipe_pending();
    }
    ~SigpipeHold() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SigpipeHold(const SigpipeHold&) = delete;
    SigpipeHold& operator=(const SigpipeHold&) = delete;

    // Takes back the SIGPIPE a failed write raised; one that was pending before stays.
    void discard_raised() const {
        if (pending_before_ || !sigpipe_pending())
            return;
        const sigset_t pipe = sigpipe_only();
        const timespec no_wait{0, 0};
        sigtimedwait(&pipe, nullptr, &no_wait);
    }

private:
    sigset_t previous_;
    bool pending_before_ = false;
};

void print_to(std::ostream& stream, std::FILE* file, std::string_view line) {
    std::string out;
    out.reserve(line.size() + 1);
    out += line;
    out.push_back('\n');
    const std::lock_guard<std::mutex> guard(console_lock());
    const SigpipeHold hold;
    stream.clear();  // a failure left by another writer does not drop this line
    try {
        stream << out << std::flush;
    } catch (...) {
        // A stream set to throw: the line is dropped all the same.
    }
    if (!stream) {
        // Dropped; the stream (and the C stream under it) takes the next line again.
        stream.clear();
        std::clearerr(file);
        hold.discard_raised();
    }
}

void print_line(const std::string& line) {
    print_output_line(line);
}

}  // namespace

void print_output_line(std::string_view line) {
    print_to(std::cout, stdout, line);
}

void print_error_line(std::string_view line) {
    print_to(std::cerr, stderr, line);
}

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
