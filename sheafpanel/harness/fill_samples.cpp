// Developer program: fills a database of the server with sample rows.
//   sheafpanel_fill_samples DATABASE [SAMPLES [TAGS]]
// The server is found through libpq's environment (PGHOST, PGPORT, PGUSER, PGPASSWORD).
#include "pq_connect.h"
#include "sample_data.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <iostream>
#include <string>

// Exits with 2 for bad usage or unparsable numbers, 1 when connecting or filling fails, and 0 on
// success. SAMPLES and TAGS that are not given keep sample_plan's defaults.
int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::cerr << "usage: sheafpanel_fill_samples DATABASE [SAMPLES [TAGS]]" << std::endl;
        return 2;
    }
    zelq::sheafpanel::samples::sample_plan plan;
    // std::stoll and std::stoi throw invalid_argument or out_of_range, and both are caught below.
    // Trailing text is accepted, so "12abc" reads as 12.
    try {
        if (argc > 2) {
            plan.samples = std::stoll(argv[2]);
        }
        if (argc > 3) {
            plan.tags = std::stoi(argv[3]);
        }
    } catch (const std::exception&) {
        std::cerr << "SAMPLES and TAGS are whole numbers" << std::endl;
        return 2;
    }
    zelq::connection_params params;
    params.database = argv[1];
    // Each variable overrides its field only when set; unset ones keep the defaults of
    // connection_params.
    for (const auto& [variable, field] : {std::pair<const char*, std::string*>{"PGHOST", &params.host},
                                          {"PGUSER", &params.user},
                                          {"PGPASSWORD", &params.password}}) {
        if (const char* value = std::getenv(variable))
            *field = value;
    }
    if (const char* port = std::getenv("PGPORT"))
        params.port = std::atoi(port);
    zelq::PgConnPtr conn;
    try {
        conn = zelq::open_connection(params);
    } catch (const zelq::ConnectError& failure) {
        std::cerr << "cannot connect: " << failure.what() << std::endl;
        return 1;
    }
    try {
        zelq::sheafpanel::samples::fill_database(conn.get(), plan);
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << std::endl;
        return 1;
    }
    std::cout << "filled " << argv[1] << " with " << plan.samples << " samples of " << plan.tags << " tags"
              << std::endl;
    return 0;
}
