#pragma once

#include <functional>

namespace zelq::guitesting {

// Runs the GUI thread's event loop until `condition` holds, asking it every 20 ms, for at most
// `limit_ms`; returns whether it holds.
bool wait_until(const std::function<bool()>& condition, int limit_ms);

}  // namespace zelq::guitesting
