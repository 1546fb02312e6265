// The pack tool's commands. Each takes the arguments after its name and returns the exit code:
// 0 done, 1 failed or refused (nothing written), 2 wrong usage.
#pragma once

#include <string>
#include <vector>

namespace qor::pack {

using Args = std::vector<std::string>;

int make_full(const Args& args);
int make_lean(const Args& args);
int make_web(const Args& args);
int inspect(const Args& args);
int extract(const Args& args);
int make_release(const Args& args);
int verify(const Args& args);

}  // namespace qor::pack
