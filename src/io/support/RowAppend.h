#pragma once

#include <string>

namespace orvane {

// Appends `row` (one or more whole lines) to the table at `path`, created with `header` first
// when it is new or empty. Many processes may append to one table at once: each row is one
// write under an exclusive lock on the file, and the header is written once. Throws
// std::runtime_error naming the file and the reason.
void appendTableRow(const std::string &path, const std::string &header, const std::string &row);

}  // namespace orvane
