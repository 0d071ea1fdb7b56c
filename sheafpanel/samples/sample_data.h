#pragma once

#include <libpq-fe.h>

#include <cstdint>

// Filling a managed database with configuration rows and raw samples made on the server
// (generate_series), for the tests, the workspace harness's picture and the benchmark.
namespace zelq::sheafpanel::samples {

struct sample_plan {
    int tags = 8;
    std::int64_t samples = 10000;  // raw samples in all, spread evenly over the tags
    int seconds_between = 60;      // per tag; 4-hour chunks hold 240 samples of a tag at 60 s
    int compressed_chunks = 2;     // the oldest chunks marked compressed
};

// Inserts 3 units, 3 metrics, 2 sources, `tags` tags and the samples (ending now), refreshes
// the three aggregates and compresses the oldest chunks. Statements go one by one in
// autocommit mode (refreshing an aggregate may not run inside a transaction). Throws
// std::runtime_error with the server's message.
void fill_database(PGconn* conn, const sample_plan& plan);

}  // namespace zelq::sheafpanel::samples
