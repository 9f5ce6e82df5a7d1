#pragma once

#include <cstddef>
#include <string>

namespace orvane {

// Writes data as one standard gzip stream (a single member, readable by every gzip reader) to
// path, deflated at zlib's fastest level in slices on ITK's threads: each slice ends on a byte
// boundary with a full flush, so the slices join into one deflate stream, and their CRCs combine
// into the trailer's. Throws std::runtime_error when the file cannot be written.
void writeGzip(const unsigned char *data, std::size_t size, const std::string &path);

}  // namespace orvane
