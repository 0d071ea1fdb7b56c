#pragma once

#include "export_records.h"
#include "text_forms.h"

#include <libpq-fe.h>

#include <vector>

namespace zelq::bundlesave {

// The chunks of tsdata that overlap [start, end), ordered by their range start. Bounds without
// an offset are read by the server in the connection's time zone. Throws ExportError
// with the server's message when the query fails.
std::vector<chunk_row> list_valid_chunks(PGconn* conn, const zelq::DateTime& start, const zelq::DateTime& end);

}  // namespace zelq::bundlesave
