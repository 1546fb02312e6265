// Where the setup log lives on Windows: the product's folder in the user's local application data.
#pragma once

namespace qor {

// Opens {LocalAppData}\{product identifier}\logs\setup.log. Never fails: on any failure the
// log stays closed and lines are dropped.
void open_log_file();

}  // namespace qor
