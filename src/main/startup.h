// The start-up sequence: from the process's start to the run that the payload and the
// command line choose.
#pragma once

#include <string_view>

#include "args/args.h"
#include "common/mode.h"
#include "payload/payload.h"

namespace qor {

std::string_view mode_name(Mode mode);
// Uninstall exactly when the index has no Web record and the trailer announces no data.
Mode choose_mode(const Payload& payload);

// Runs the whole sequence and returns the process's exit code.
int run_setup();

}  // namespace qor
