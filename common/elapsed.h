#pragma once

#include <chrono>

namespace zelq {

using SteadyClock = std::chrono::steady_clock;

// The time from `from` to `to` in milliseconds, with fractions.
inline double milliseconds_between(SteadyClock::time_point from, SteadyClock::time_point to) noexcept {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The time since `start` in milliseconds, with fractions.
inline double milliseconds_since(SteadyClock::time_point start) noexcept {
    return milliseconds_between(start, SteadyClock::now());
}

}  // namespace zelq
