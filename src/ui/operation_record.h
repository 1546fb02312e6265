// The window's current or last install or uninstall, as a page that was loaded again (a reload,
// a view made anew) needs it: which one, whether it still runs, its last progress, and once it
// has ended the answer its own page got. `info` carries it, and "setup://operation" announces
// its end to every page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/bridge_answer.h"

namespace qor {

inline constexpr char kOperationEvent[] = "setup://operation";

struct ProgressReport {
  std::string step;
  uint64_t done = 0;
  uint64_t total = 0;
};

struct OperationRecord {
  uint32_t id = 0;                         // the window's operations count from 1: an old page's end is not a new one's
  std::string kind;                        // "install" or "uninstall"
  std::optional<ProgressReport> progress;  // the last report, sent to the page or not
  std::optional<CommandAnswer> answer;     // set once it has ended
};

// {"id":n,"kind":"install","state":"running"|"done"|"failed","progress":{step,done,total}|null,
//  "value":<the answer's value>|null,"error":"<the answer's text>"|null}
JsonValue operation_json(const OperationRecord& operation);

}  // namespace qor
