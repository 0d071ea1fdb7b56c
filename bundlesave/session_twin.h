#pragma once

#include "connection_params.h"
#include "pq_connect.h"

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zelq::bundlesave {

// Opens more connections like the caller's, to the server it reached: the parameters libpq used
// for it (PQconninfo, with the host and port it reached) and the settings its session changed
// since (time zone, search path, float digits ...), so that a statement reads the same rows and
// prints the same texts on either.
class SessionTwin {
public:
    // Reads the caller's parameters and session settings on `caller` (the caller's thread).
    // A session that cannot be reproduced (null or broken connection, an open transaction whose
    // uncommitted rows only it sees, a role set with SET ROLE) gives an unusable twin.
    explicit SessionTwin(PGconn* caller);

    bool usable() const { return usable_; }

    // A new connection with the same parameters and settings, enrolled in `group` when given
    // (it leaves the group when the last owner lets go), or null when that fails or the group
    // was cancelled (never throws). Callable from any thread.
    std::shared_ptr<PGconn> open(zelq::CancelGroup* group = nullptr) const;

private:
    bool usable_ = false;
    zelq::connection_params parameters_;
    std::vector<std::pair<std::string, std::string>> settings_;
    std::string client_encoding_;
};

}  // namespace zelq::bundlesave
