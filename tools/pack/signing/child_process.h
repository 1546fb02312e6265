// Runs another program (a signing tool) and waits for it: its arguments as a list, never through
// a shell; an optional secret written to its standard input and nothing else of pack's input;
// its output (standard output and error together) kept to be shown when it fails.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace qor::pack {

struct Finished {
  int exit_code = 0;
  std::string output;  // standard output and error, as the program wrote them
};

// `program` is found on PATH when it names no folder. `input` is written to the program's
// standard input, which is then closed (empty: it reads end of file at once). The program gets
// pack's environment without PACK_KEY_PASSWORD and PACK_CERT_PASSWORD. An error when the
// program cannot be started at all.
Result<Finished> run_program(const std::string& program, const std::vector<std::string>& args,
                             const std::string& input);

}  // namespace qor::pack
