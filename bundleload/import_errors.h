#pragma once

#include "zelq_error.h"

#include <string>

// Errors of the package validation and import layer. Each carries the text the user sees.
namespace zelq::bundleload {

// The SQLSTATE of a key that is stored already (unique_violation).
inline constexpr const char UNIQUE_VIOLATION[] = "23505";

// Base of every error this library raises itself.
class ImportError : public zelq::Error {
public:
    using zelq::Error::Error;
};

// A value that is not acceptable: a wrong file suffix, a missing array, a malformed value.
class InvalidValueError : public ImportError {
public:
    using ImportError::ImportError;
};

// A value of the wrong kind: a document that is no JSON object, a name that is no text.
class TypeError : public ImportError {
public:
    using ImportError::ImportError;
};

// A file or directory that does not exist.
class FileNotFoundError : public ImportError {
public:
    using ImportError::ImportError;
};

// A required key missing from a record.
class MissingKeyError : public ImportError {
public:
    using ImportError::ImportError;
};

// A statement that the server or the client library refused; the text is theirs, with the
// SQLSTATE when the server sent one.
class DatabaseError : public ImportError {
public:
    using ImportError::ImportError;
};

// The connection to the server was lost during an import: what followed did not run, and the
// database holds part of the package.
class ConnectionLostError : public ImportError {
public:
    explicit ConnectionLostError(const std::string& cause) : ImportError("与数据库服务器的连接已断开: " + cause) {}
};

// A ZIP container that cannot be read: not a ZIP archive, a damaged or hostile member, a limit
// exceeded.
class ZipError : public ImportError {
public:
    using ImportError::ImportError;
};

}  // namespace zelq::bundleload
