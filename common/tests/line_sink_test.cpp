#include "line_sink.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zelq {
namespace {

struct LineCase {
    std::string text;
    std::vector<std::string> lines;
};

TEST(LineSink, HandsTextOverLineByLine) {
    const LineCase cases[] = {
        {"✓ 完成", {"✓ 完成"}},
        {"\n=== 导出数据概况 ===", {"", "=== 导出数据概况 ==="}},
        {"a\nb", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"", {""}},
        {"\n", {"", ""}},
        {"abc\n", {"abc", ""}},
        {"a\r\nb", {"a\r", "b"}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> got;
        emit_lines([&got](const std::string& line) { got.push_back(line); }, c.text);
        EXPECT_EQ(got, c.lines);
    }
}

TEST(LineSink, WithoutSinkLinesGoToStandardOutput) {
    ::testing::internal::CaptureStdout();
    emit_lines(line_sink(), "\n步骤 1\n  ✓ 完成");
    emit_lines(nullptr, "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\n步骤 1\n  ✓ 完成\n\n");
}

TEST(LineSink, SerializedSinkDeliversWholeLinesFromManyThreads) {
    std::vector<std::string> got;
    const line_sink sink = make_serialized_sink([&got](const std::string& line) { got.push_back(line); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([sink, t] {
            for (int i = 0; i < 500; ++i)
                emit_lines(sink, "线程 " + std::to_string(t));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_EQ(got.size(), 2000u);
    for (const std::string& line : got)
        EXPECT_EQ(line.rfind("线程 ", 0), 0u) << line;
}

TEST(LineSink, SerializedSinkWithoutInnerPrints) {
    ::testing::internal::CaptureStdout();
    emit_lines(make_serialized_sink(nullptr), "x\ny");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "x\ny\n");
}

// The ways a line reaches standard output or error, with the descriptor it goes to.
struct ConsoleWay {
    const char* name;
    int fd;
    std::function<void(const std::string&)> print;
};

std::vector<ConsoleWay> console_ways() {
    return {
        {"emit_lines without a sink", STDOUT_FILENO, [](const std::string& line) { emit_lines({}, line); }},
        {"serialized sink without inner", STDOUT_FILENO,
         [sink = make_serialized_sink(nullptr)](const std::string& line) { sink(line); }},
        {"print_output_line", STDOUT_FILENO, [](const std::string& line) { print_output_line(line); }},
        {"print_error_line", STDERR_FILENO, [](const std::string& line) { print_error_line(line); }},
    };
}

// Puts on `fd` the write end of a pipe whose reader has gone, as `program | head` leaves it
// once head has ended; exits with 3 when it cannot.
void connect_to_a_readerless_pipe(int fd) {
    int ends[2];
    if (::pipe(ends) != 0 || ::close(ends[0]) != 0 || ::dup2(ends[1], fd) < 0)
        std::_Exit(3);
    ::close(ends[1]);
}

// The child writes its lines into the readerless pipe and exits with 0 when all were handed
// over: a SIGPIPE, an exception or an abort ends it otherwise.
TEST(LineSinkDeathTest, LinesIntoAPipeWithoutReaderNeverEndTheProcess) {
    for (const ConsoleWay& way : console_ways()) {
        EXPECT_EXIT(
            {
                connect_to_a_readerless_pipe(way.fd);
                for (int i = 0; i < 200; ++i)
                    way.print("第 " + std::to_string(i) + " 行 ✓");
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << way.name;
    }
}

// With SIGPIPE ignored, as the program has it: the line written while the reader was gone is
// dropped, the stream is not left failed, and the next line reaches a reader that is there.
TEST(LineSinkDeathTest, ALineThatCouldNotBeWrittenDoesNotSilenceTheNext) {
    for (const ConsoleWay& way : console_ways()) {
        EXPECT_EXIT(
            {
                std::signal(SIGPIPE, SIG_IGN);
                connect_to_a_readerless_pipe(way.fd);
                way.print("lost");
                int ends[2];
                if (::pipe(ends) != 0 || ::dup2(ends[1], way.fd) < 0)
                    std::_Exit(3);
                ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
                way.print("kept");
                char got[64] = {};
                const ssize_t count = ::read(ends[0], got, sizeof got - 1);
                std::_Exit(count >= 0 && std::string(got, static_cast<std::size_t>(count)) == "kept\n" ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << way.name;
    }
}

}  // namespace
}  // namespace zelq
