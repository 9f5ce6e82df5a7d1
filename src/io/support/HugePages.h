#pragma once

#include <cstddef>

namespace orvane {

// Asks the system to back a large buffer with huge pages where it can (Linux transparent huge
// pages), so that first touching a volume costs a few hundred page faults instead of tens of
// thousands. Call before the buffer is first written; a no-op elsewhere or for small buffers.
void preferHugePages(void *data, std::size_t bytes);

}  // namespace orvane
