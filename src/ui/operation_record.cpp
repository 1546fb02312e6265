/*
 * Builds the JSON view of an operation's record, deriving state, value and error from its one
 * optional answer so that the three always agree.
 */
#include "ui/operation_record.h"

namespace qor {

JsonValue operation_json(const OperationRecord& operation) {
  JsonValue out = JsonValue::object();
  out["id"] = operation.id;
  out["kind"] = operation.kind;
  // No answer means running, whatever the progress says; an answer with ok false gives "failed", a
  // null value and its error text.
  out["state"] = !operation.answer ? "running" : operation.answer->ok ? "done" : "failed";
  if (operation.progress) {
    JsonValue progress = JsonValue::object();
    progress["step"] = operation.progress->step;
    progress["done"] = operation.progress->done;
    progress["total"] = operation.progress->total;
    out["progress"] = std::move(progress);
  } else {
    out["progress"] = nullptr;
  }
  const bool done = operation.answer && operation.answer->ok;
  const bool failed = operation.answer && !operation.answer->ok;
  out["value"] = done ? operation.answer->value : JsonValue(nullptr);
  out["error"] = failed ? JsonValue(operation.answer->error) : JsonValue(nullptr);
  return out;
}

}  // namespace qor
