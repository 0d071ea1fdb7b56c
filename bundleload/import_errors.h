#pragma once

#include <stdexcept>
#include <string>
#include <utility>

// Errors of the package validation and import layer. Each carries the text the user sees.
namespace bundleload {

// Base of every error this library raises itself.
class ImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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

// A statement that the server or the client library refused; the text is theirs.
class DatabaseError : public ImportError {
public:
    DatabaseError(const std::string& message, std::string sqlstate)
        : ImportError(message), sqlstate_(std::move(sqlstate)) {}
    const std::string& sqlstate() const noexcept { return sqlstate_; }

private:
    std::string sqlstate_;
};

// A ZIP container that cannot be read: not a ZIP archive, a damaged or hostile member, a limit
// exceeded.
class ZipError : public ImportError {
public:
    using ImportError::ImportError;
};

}  // namespace bundleload
