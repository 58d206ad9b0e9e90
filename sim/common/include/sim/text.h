// Text from outside (the user's arguments, an image's symbol names) as it may reach the
// user's terminal: a damaged image must not be able to send escape sequences or a BEL.
#pragma once

#include <string>
#include <string_view>

namespace common {

// Control characters (but line ends) and bytes outside ASCII as \xNN.
std::string printable(std::string_view text);
// In single quotes, printable, cut short after 40 characters.
std::string quote(std::string_view text);
// "pendravine-sim: " and the printable message on stderr.
void report(std::string_view message);

}  // namespace common
