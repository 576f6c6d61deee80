#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// What the code entry field keeps of what was typed or pasted: the digits
// only, at most six, with one blank after the third once a fourth follows.
// Pure.
std::string formatPairingCode(std::string_view text);

}  // namespace quorvel
