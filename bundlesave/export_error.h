#pragma once

#include "zelq_error.h"

#include <string>

// The one exception type of the export library.
namespace zelq::bundlesave {

// An export failure: the server's text with its SQLSTATE when the server refused a statement;
// otherwise a file, archive, value or argument failure (no SQLSTATE).
class ExportError : public zelq::Error {
public:
    using zelq::Error::Error;
};

// Runs `body`; a failure of the statement layer in it becomes an ExportError with the
// server's whole report and the SQLSTATE.
template <class Body>
auto with_export_errors(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const zelq::ServerError& failure) {
        throw ExportError(failure.report(), failure.sqlstate());
    }
}

}  // namespace zelq::bundlesave
