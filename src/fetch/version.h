// Ordering of version strings: a dotted core of unsigned numbers and an optional pre-release.
#pragma once

#include <string_view>

namespace qor {

enum class VersionOrder { Less, Equal, Greater, Unparseable };

// a compared with b. White space around either is ignored; "1.2" equals "1.2.0"; a version with
// a pre-release ("1.0.0-rc.1") is below the same core without one. A core part that is not an
// unsigned 64-bit decimal number (a leading "v", build metadata "+x", an empty part) makes the
// comparison Unparseable.
VersionOrder compare_versions(std::string_view a, std::string_view b);

const char* version_order_name(VersionOrder order);

}  // namespace qor
