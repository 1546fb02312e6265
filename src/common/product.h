// The product's identity.
#pragma once

#include <string>
#include <string_view>

namespace qor {

// The reverse-domain identifier of the product: the name of its data folders and the
// application identity of its shortcuts.
inline constexpr std::string_view kProductId = "ru.verrin.overlay";
inline constexpr std::string_view kSetupId = "ru.verrin.overlay.setup";

// The identifier the product had before; accepted like the current one. It is kept
// scrambled in the executable and assembled only when asked for.
std::string previous_product_id();
// {P}: the text between the first and second dot of the previous identifier.
std::string previous_maker();

// True for the product identifier and the previous one.
bool is_our_product(std::string_view id);

}  // namespace qor
