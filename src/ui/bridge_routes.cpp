#include "ui/bridge_routes.h"

#include "ui/bridge_answer.h"

namespace qor {
namespace {

// "application/json", any letter case, with or without parameters such as a charset.
bool is_json_type(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  constexpr std::string_view kJson = "application/json";
  if (type.size() != kJson.size()) return false;
  for (size_t i = 0; i < kJson.size(); ++i) {
    char c = type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kJson[i]) return false;
  }
  return true;
}

}  // namespace

std::string BridgeAddress::host() const { return "127.0.0.1:" + std::to_string(port); }
std::string BridgeAddress::origin() const { return "http://" + host(); }
std::string BridgeAddress::page_url() const { return origin() + "/" + token + "/setup.html"; }

bool has_token_prefix(std::string_view path, std::string_view token) {
  // Every byte of the expected prefix is compared, whatever came before, so that the answer's
  // timing tells nothing about how much of a guess was right.
  const size_t want = token.size() + 2;
  unsigned char diff = path.size() >= want ? 0 : 1;
  for (size_t i = 0; i < want; ++i) {
    const char expected = i == 0 || i == want - 1 ? '/' : token[i - 1];
    const char got = i < path.size() ? path[i] : '\0';
    diff = static_cast<unsigned char>(diff | (expected ^ got));
  }
  return diff == 0 && !token.empty();
}

Route route_request(const HttpRequest& request, const BridgeAddress& address) {
  const auto refuse = [](int status) { return Route{RouteKind::Refuse, status, {}}; };
  const std::optional<std::string_view> host = request.header("host");
  if (!host || *host != address.host()) return refuse(421);
  const std::string_view path = request.path();
  if (!has_token_prefix(path, address.token)) return refuse(404);
  if (request.method == "POST") {
    const std::optional<std::string_view> origin = request.header("origin");
    if (origin && *origin != address.origin()) return refuse(403);
    // A form or a plain fetch from another page can post text/plain without asking first;
    // only a JSON body is ever taken.
    const std::optional<std::string_view> type = request.header("content-type");
    if ((!request.body.empty() || request.body_too_large) && !(type && is_json_type(*type))) return refuse(415);
  }

  const std::string_view rest = path.substr(address.token.size() + 2);
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";
  for (const auto& [prefix, kind] : {std::pair{std::string_view("invoke/"), RouteKind::Invoke},
                                     std::pair{std::string_view("window/"), RouteKind::Window}}) {
    if (rest.substr(0, prefix.size()) == prefix) {
      if (!post) return refuse(405);
      return Route{kind, 0, std::string(rest.substr(prefix.size()))};
    }
  }
  if (rest == "events") return get ? Route{RouteKind::Events, 0, {}} : refuse(405);
  if (!get) return refuse(405);
  return Route{RouteKind::Asset, 0, std::string(rest)};
}

}  // namespace qor

namespace qor {

RequestVerdict judge_request(const HttpRequest& request, const BridgeAddress& address) {
  RequestVerdict verdict{route_request(request, address), false, std::nullopt};
  if (verdict.route.kind == RouteKind::Refuse) {
    verdict.answer_now = HttpAnswer{verdict.route.status, "", ""};
    return verdict;
  }
  verdict.trusted = true;
  if (request.body_too_large) {
    // Its type was checked: a JSON body too large for a command is the page's, and gets the
    // bridge's own text.
    verdict.answer_now = HttpAnswer{400, "", ""};
    if (verdict.route.kind == RouteKind::Invoke) {
      verdict.answer_now = HttpAnswer{
          400, "application/json",
          answer_json(CommandAnswer::failure("вызов " + verdict.route.name + ": тело запроса больше 64 КиБ"))};
    }
  }
  return verdict;
}

}  // namespace qor
