// Fuzzes the bridge's request parser and the routes behind it: every input is refused with a
// status, found incomplete within its bounds, or parsed into a request that routes somewhere
// and that parses the same once more from the bytes it consumed.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/bridge_routes.h"
#include "ui/http_request.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view buffer(reinterpret_cast<const char*>(data), size);
  qor::ParsedRequest parsed = qor::parse_http_request(buffer);
  switch (parsed.state) {
    case qor::ParseState::Bad:
      require(parsed.status == 400 || parsed.status == 431 || parsed.status == 501 || parsed.status == 505);
      return 0;
    case qor::ParseState::NeedMore:
      require(size <= 2 * qor::kMaxHeadBytes + qor::kMaxBodyBytes);
      return 0;
    case qor::ParseState::Done:
      break;
  }
  require(parsed.consumed <= size);
  require(parsed.request.body.size() <= qor::kMaxBodyBytes);
  qor::ParsedRequest again = qor::parse_http_request(buffer.substr(0, parsed.consumed));
  require(again.state == qor::ParseState::Done && again.consumed == parsed.consumed);
  require(again.request.target == parsed.request.target && again.request.body == parsed.request.body);

  const qor::BridgeAddress address{8080, std::string(64, '0')};
  qor::Route route = qor::route_request(parsed.request, address);
  if (route.kind == qor::RouteKind::Refuse) {
    require(route.status == 403 || route.status == 404 || route.status == 405 || route.status == 415 ||
            route.status == 421);
  } else {
    require(parsed.request.header("host") == address.host());
    require(parsed.request.path().starts_with("/" + address.token + "/"));
  }
  return 0;
}
