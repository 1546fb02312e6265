/*
 * Views the configuration array in place; sizeof counts every byte, zeros included.
 */
#include "fetch/product_configuration_data.h"
#include "fetch/updater_key.h"

namespace qor {

std::string_view product_configuration() {
  return {reinterpret_cast<const char*>(config::kProductConfiguration), sizeof config::kProductConfiguration};
}

}  // namespace qor
