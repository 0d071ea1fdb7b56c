#pragma once

#include "zelq_error.h"

namespace zelq::hostlink {

// A failure of the database layer: the message the user sees (a fixed Chinese prefix and the
// cause) and, when the server reported one, the SQLSTATE.
class DatabaseError : public Error {
public:
    using Error::Error;
};

// The client connection could not be opened ("数据库连接失败: ...").
class ConnectionError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// An argument was refused before anything was sent (for example a name the server would cut).
class InvalidValueError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

}  // namespace zelq::hostlink
