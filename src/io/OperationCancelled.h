#pragma once

#include <stdexcept>

namespace orvane {

// Thrown by long work that stopped because the user asked it to: nothing it would have changed
// was changed.
class OperationCancelled : public std::runtime_error {
public:
    OperationCancelled() : std::runtime_error("cancelled") {}
};

}  // namespace orvane
