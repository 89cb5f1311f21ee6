// SHA-256 (FIPS 180-4) of a text, as lower-case hex: the digests a recording checks itself with.
#pragma once

#include <string>
#include <string_view>

namespace zorvel48::tool {

std::string Sha256Hex(std::string_view data);

}  // namespace zorvel48::tool
