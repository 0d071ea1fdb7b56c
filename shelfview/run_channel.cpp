/*
 * Makes a RunChannel whose deleter calls deleteLater, so its deletion happens on its own thread.
 */
#include "run_channel.h"

namespace zelq::shelfview {

std::shared_ptr<RunChannel> make_run_channel() {
    return std::shared_ptr<RunChannel>(new RunChannel, [](RunChannel* channel) { channel->deleteLater(); });
}

}  // namespace zelq::shelfview
