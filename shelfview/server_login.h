#pragma once

#include <optional>
#include <string>

namespace zelq::shelfview {

// The server fields a background run connects with. `password` none: libpq's own sources
// (PGPASSWORD, the password file) apply.
struct server_login {
    std::string host = "localhost";
    int port = 22400;
    std::string user = "postgres";
    std::optional<std::string> password;
};

}  // namespace zelq::shelfview
