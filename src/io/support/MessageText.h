#pragma once

#include <string>

namespace orvane {

// A message as one printable line: runs of white space (line breaks, tabs) made one blank,
// other control characters (an escape sequence in a file name, say) written as \xNN, and a
// text longer than `longest` characters cut there with " [...]". An empty text says
// "unknown failure".
std::string messageLine(const std::string &text, std::size_t longest = 400);

}  // namespace orvane
