#include "sample_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace zelq::bundlesave::test {
namespace {

using zelq::streamrail::SampleArray;
using zelq::streamrail::TsdataRecord;

std::uint64_t bits(double value) {
    std::uint64_t out = 0;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

// The order spelled out: time stamp (as the double compares, -0.0 before 0.0), tag, value bits.
SampleArray reference_order(const std::vector<TsdataRecord>& records) {
    std::vector<TsdataRecord> sorted(records);
    std::stable_sort(sorted.begin(), sorted.end(), [](const TsdataRecord& a, const TsdataRecord& b) {
        if (a.time_stamp != b.time_stamp)
            return a.time_stamp < b.time_stamp;
        if (std::signbit(a.time_stamp) != std::signbit(b.time_stamp))
            return std::signbit(a.time_stamp);
        if (a.tag_id != b.tag_id)
            return a.tag_id < b.tag_id;
        return bits(a.value) < bits(b.value);
    });
    SampleArray out;
    for (const auto& record : sorted)
        out.push_back(record);
    return out;
}

struct OrderCase {
    std::string name;
    std::vector<TsdataRecord> records;
};

std::vector<OrderCase> order_cases() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<OrderCase> cases = {
        {"empty", {}},
        {"one", {{5.0, 1, 1.0}}},
        {"in order", {{1.0, 1, 1.0}, {2.0, 1, 1.0}, {2.0, 2, 0.5}, {3.0, 1, 1.0}}},
        {"reversed", {{3.0, 1, 1.0}, {2.0, 2, 0.5}, {2.0, 1, 1.0}, {1.0, 1, 1.0}}},
        {"equal times by tag", {{7.0, 9, 1.0}, {7.0, -3, 2.0}, {7.0, 4, 3.0}, {6.0, 100, 0.0}}},
        {"equal times and tags by value bits",
         {{7.0, 1, nan}, {7.0, 1, -1.0}, {7.0, 1, 1.0}, {7.0, 1, 0.0}, {7.0, 1, -0.0}}},
        {"signs, zeros and infinities",
         {{inf, 1, 1.0},
          {-0.0, 2, 1.0},
          {0.0, 1, 1.0},
          {-inf, 1, 1.0},
          {-1e-6, 1, 1.0},
          {1e-6, 1, 1.0},
          {-1e12, 1, 1.0}}},
        {"times a microsecond apart far from the epoch",
         {{9224318016000.0, 1, 1.0}, {-210866803200.0, 1, 1.0}, {1704067200.000001, 1, 1.0}, {1704067200.0, 1, 1.0}}},
    };
    // Tag after tag, each in time order: how rows loaded one tag at a time lie on disk.
    OrderCase tag_major{"tag after tag", {}};
    for (int tag = 1; tag <= 50; ++tag) {
        for (int second = 0; second < 2000; ++second)
            tag_major.records.push_back({1704067200.0 + second + tag / 1000.0, tag, tag * 0.5});
    }
    cases.push_back(tag_major);
    // Tags sampled together on whole minutes, read tag after tag: the time stamps share their
    // low bits, equal times come in tie order.
    OrderCase minutes{"whole minutes, tag after tag", {}};
    for (int tag = 1; tag <= 20; ++tag) {
        for (int minute = 0; minute < 240; ++minute)
            minutes.records.push_back({1704067200.0 + minute * 60.0, tag, minute * 0.25});
    }
    cases.push_back(minutes);
    // Enough samples that the sort's working memory is mapped apart, not the thread's kept block.
    OrderCase large{"many samples", {}};
    for (std::int64_t i = 0; i < 400000; ++i) {
        large.records.push_back({1704067200.0 + static_cast<double>((i * 7919) % 100000) + (i % 3) * 0.5,
                                 static_cast<std::int32_t>(i % 11), static_cast<double>(i % 5)});
    }
    cases.push_back(large);
    // Random times over a wide span with many repeats.
    std::mt19937_64 random(25);
    OrderCase shuffled{"random with repeats", {}};
    for (int i = 0; i < 100000; ++i) {
        const double time = 1e9 + static_cast<double>(random() % 5000) * 1e-6 * static_cast<double>(random() % 3 + 1);
        shuffled.records.push_back(
            {time, static_cast<std::int32_t>(random() % 7) - 3, static_cast<double>(random() % 4)});
    }
    cases.push_back(shuffled);
    return cases;
}

TEST(SampleOrder, OrdersByTimeThenTagThenValue) {
    for (const OrderCase& c : order_cases()) {
        SCOPED_TRACE(c.name);
        SampleArray samples;
        for (const auto& record : c.records)
            samples.push_back(record);
        order_samples(samples);
        const SampleArray expected = reference_order(c.records);
        EXPECT_TRUE(zelq::streamrail::same_bits(samples, expected));
        // The order does not depend on the order the samples came in.
        SampleArray again;
        for (auto it = c.records.rbegin(); it != c.records.rend(); ++it)
            again.push_back(*it);
        order_samples(again);
        EXPECT_TRUE(zelq::streamrail::same_bits(again, expected));
    }
}

}  // namespace
}  // namespace zelq::bundlesave::test
