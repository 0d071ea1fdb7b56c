#include "line_sink.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zelq
