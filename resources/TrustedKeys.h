#pragma once
// The public keys built into the program: image files signed by one of them are installed without further
// question. Chosen when the program is built (VELMAR_TRUSTED_KEYS names minisign public key files), so
// that a maker's release carries the maker's own; a build without any trusts only the keys given with
// --trusted-key.
#include <string_view>
#include <vector>

namespace resources {

// The text of each public key file, as it was given.
std::vector<std::string_view> TrustedKeys();

}  // namespace resources
