#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace orvane {

// A volume that cannot be read; what() is our sentence naming the file and the reason, and
// details() the image library's own text when a library stopped on the file (else empty).
class VolumeReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    VolumeReadError(const std::string &what, std::string details)
        : std::runtime_error(what), details_(std::move(details)) {}
    const std::string &details() const { return details_; }

private:
    std::string details_;
};

}  // namespace orvane
