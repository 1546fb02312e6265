/*
 * Wires the page files, the commands and the window operations into the callbacks of one
 * BridgeHandlers.
 */
#include "ui/bridge_handlers.h"

#include "common/text.h"

namespace qor {
namespace {

HttpAnswer json_answer(int status, const CommandAnswer& answer) {
  return HttpAnswer{status, "application/json", answer_json(answer)};
}

}  // namespace

BridgeHandlers bridge_handlers(std::span<const PageAsset> assets, CommandContext& commands, TaskPool& pool,
                               SetupWindow& window) {
  BridgeHandlers handlers;
  // Copying the span copies only a view, so the assets must outlive the handler. Paths match
  // exactly, and an unknown one gives none rather than a status.
  handlers.asset = [assets](std::string_view path) -> std::optional<HttpAnswer> {
    for (const PageAsset& asset : assets) {
      if (asset.path != path) continue;
      return HttpAnswer{200, std::string(asset.content_type),
                        std::string(reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size())};
    }
    return std::nullopt;
  };
  // commands and pool are held by reference; the status comes from invoke_command, not from here.
  handlers.invoke = [&commands, &pool](std::string_view command, std::string_view body) {
    Invocation done = invoke_command(commands, pool, command, body);
    return json_answer(done.status, done.answer);
  };
  handlers.window = [&window](std::string_view name) {
    const std::optional<WindowOp> op = window_op_named(name);
    // An unknown name is answered with 400 and the window is not touched.
    if (!op) return json_answer(400, CommandAnswer::failure("нет такого действия окна: " + valid_utf8(name)));
    window.apply(*op);
    return json_answer(200, CommandAnswer::success());
  };
  return handlers;
}

}  // namespace qor
