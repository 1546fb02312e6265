// What a fetch gives its caller: a value, or the user's message (Russian, already logged).
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace qor {

// The user's message of a failed fetch, ready to be shown.
struct UserMessage {
  std::string text;
};

template <class T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Outcome(UserMessage message) : v_(std::in_place_index<1>, std::move(message)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& message() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, UserMessage> v_;
};

}  // namespace qor
