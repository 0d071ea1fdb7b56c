// Developer program: fills a database of the server with sample rows.
//   sheafpanel_fill_samples DATABASE [SAMPLES [TAGS]]
// The server is found through libpq's environment (PGHOST, PGPORT, PGUSER, PGPASSWORD).
#include "pq_handles.h"
#include "sample_data.h"

#include <libpq-fe.h>

#include <iostream>
#include <string>

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::cerr << "usage: sheafpanel_fill_samples DATABASE [SAMPLES [TAGS]]" << std::endl;
        return 2;
    }
    zelq::sheafpanel::samples::sample_plan plan;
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
    const char* keys[] = {"dbname", nullptr};
    const char* values[] = {argv[1], nullptr};
    zelq::PgConnPtr conn(PQconnectdbParams(keys, values, 1));
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        std::cerr << "cannot connect: " << PQerrorMessage(conn.get());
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
