// The receiving end of a transfer: a sink takes the body block by block, a fetcher runs one
// transfer into a sink. Portable, so that everything above the transfer can be tested with an
// in-process fetcher.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file.h"

namespace qor {

// Called once per block, in order; an error ends the transfer with that error.
using Sink = std::function<Status(std::string_view block)>;
// One GET of url into sink: success, or the error that ended it.
using Fetcher = std::function<Status(std::string_view url, const Sink& sink)>;

// What the setup itself enforces on every transfer, whatever the network layer does: an answer
// and then every block within the time-out, and at least the floor's bytes a second over every
// window of two time-outs (a server that trickles a byte before each time-out cannot hold a
// transfer open for ever).
struct TransferLimits {
  uint32_t timeout_ms = 60000;
  uint64_t floor_bytes_per_second = 512;
  uint32_t floor_window_ms = 120000;
};
TransferLimits limits_for(uint32_t timeout_ms);

inline constexpr uint64_t kProbeSize = 65536;
inline constexpr uint64_t kFileSinkLimit = 33554432;  // 32 MiB

// Appends every block to out; more than 65536 bytes in all fail with "latest.json is too long".
Sink memory_sink(std::string& out);
// Counts the bytes into count, keeping none; more than 65536 fail with "longer than the probe".
Sink counting_sink(uint64_t& count);
// Writes every block to file; more than 32 MiB in all fail with "слишком большой файл".
Sink file_sink(File& file);

}  // namespace qor
