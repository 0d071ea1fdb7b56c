#pragma once

#include "sample_array.h"

namespace zelq::bundlesave {

// Puts the samples in the order of a package member: ascending time stamp, equal time stamps
// by tag id and then by the value's bits (a NaN value and a plain one never compare equal), so
// that the same samples give the same member whatever order the server read them in. Time
// stamps are never NaN (the server's times are finite or infinite).
//
// Samples already in that order cost one pass; others a radix sort on the time stamps (passes
// of 11 bits over the span they cover, less the low bits they all share) and one gather per
// column, with 24 bytes per sample (32 from 2^32 samples on) of working memory beside the
// array. A thread keeps up to 8 MiB of that memory for its next sort; larger sorts map their
// own and give it back when done.
void order_samples(zelq::streamrail::SampleArray& samples);

}  // namespace zelq::bundlesave
