#pragma once

// Developer checks of the export library against a local server (port 5432, user postgres,
// database zelq_default). The password comes from the environment variable
// ZELQ_HARNESS_PASSWORD; without it the connect is attempted without a password.
// ZELQ_HARNESS_HOST and ZELQ_HARNESS_PORT point the checks at another server.
namespace zelq::bundlesave::devcheck {

// Exports 2025-07-25 08:00:00 to 2025-08-01 08:00:00 of zelq_default into "optimized_exports"
// and prints a summary of the result. A failed connect is thrown.
void test_export_complete_zelq_optimized();

// Writes the configuration document of zelq_default into "config_exports222" and prints a
// summary. A failed connect is thrown.
void test_export_config();

// Temporary folder, file, file names and memory buffer; true when every step passed.
bool test_platform_compatibility();

}  // namespace zelq::bundlesave::devcheck
