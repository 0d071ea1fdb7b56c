#pragma once

// streamrail: raw samples of `tsdata` between the server and sample arrays in PostgreSQL's
// binary COPY format, raw tuple streams, the CSV bulk insert and the NPZ writers.
#include "binary_export.h"
#include "binary_insert.h"
#include "copy_format.h"
#include "csv_bulk_insert.h"
#include "npz_image.h"
#include "npz_writer.h"
#include "raw_stream.h"
#include "sample_array.h"
#include "streamrail_error.h"
#include "time_bound.h"
#include "zip_writer.h"
