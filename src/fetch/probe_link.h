// The probe of the link to the maker's own site: does "/probe.bin" arrive whole (65536 bytes)?
// Asked at most once per process; the answer then holds for the life of the process.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>

#include "fetch/endpoints.h"
#include "fetch/transfer.h"

namespace qor {

inline constexpr uint32_t kProbeTimeoutMs = 5000;

// One probe, not remembered: fetches "https://{host of first_url}/probe.bin" through fetcher,
// counting its bytes, and logs "probe {host}: {n} bytes{verdict}". Never fails: any failure or
// a count other than 65536 is "cut".
ProbeVerdict run_probe(std::string_view first_url, const Fetcher& fetcher);

// Runs the probe on the first call only; callers arriving meanwhile wait for it, later ones
// read the stored verdict.
class LinkProbe {
 public:
  explicit LinkProbe(Fetcher fetcher) : fetcher_(std::move(fetcher)) {}
  ProbeVerdict verdict(std::string_view first_url);

 private:
  Fetcher fetcher_;
  std::once_flag once_;
  ProbeVerdict verdict_ = ProbeVerdict::Cut;
};

#ifdef _WIN32
// The process-wide probe over fetch_url with a time-out of 5000 ms.
ProbeVerdict probe_link(std::string_view first_url);
#endif

}  // namespace qor
