#pragma once

#include <string>

namespace zelq::hostlink {

// The five values a database handle is built from.
struct connection_params {
    std::string host = "localhost";
    int port = 22400;
    std::string user = "postgres";
    std::string password;
    std::string database = "postgres";
};

}  // namespace zelq::hostlink
