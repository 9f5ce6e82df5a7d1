/*
 * Turns an image library's error text into words for a user. Both text functions strip the same
 * noise first; one then keeps everything between the outer whitespace, the other only the first
 * line with content. The refusal carries the longer form as details beside its own sentence.
 */
#include "LibraryMessage.h"

#include <algorithm>
#include <regex>

#include "VolumeReadError.h"

namespace orvane {
namespace {

// A library's text without its prefixes, object addresses, class names, files and lines.
std::string withoutLibraryNoise(const std::string &description) {
    // Alternatives are tried in order, so "itk::ERROR: " must precede "itk::", or "ERROR: " would
    // be left behind.
    static const std::regex noise(
        R"((ITK ERROR: )|(itk::ERROR: )|(itk::)|([A-Za-z_0-9]+\(0x[0-9a-fA-F]+\):? ?)|(\S+\.(cxx|cpp|hxx|txx|h|c):[0-9]+:? ?))");
    return std::regex_replace(description, noise, "");
}

}  // namespace

std::string libraryDetails(const std::string &description) {
    const std::string text = withoutLibraryNoise(description);
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

std::string plainLibraryMessage(const std::string &description) {
    const std::string text = withoutLibraryNoise(description);
    // The first line that says something.
    std::string line;
    std::size_t at = 0;
    // An empty text still gets one pass, since substr accepts a start equal to the size; at then
    // moves past it and the loop ends.
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        line = text.substr(at, end - at);
        const auto first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos) {
            line = line.substr(first);
            break;
        }
        // Without this, a blank last line holding a tab would be returned instead of the fallback
        // sentence.
        line.clear();
        at = end + 1;
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '.')) {
        line.pop_back();
    }
    return line.empty() ? "the file could not be read" : line;
}

void refuseByLibrary(const std::string &path, const std::string &libraryText,
                     const std::string &reason) {
    const std::string details = libraryDetails(libraryText);
    throw VolumeReadError(path + ": " + reason,
                          details.empty() ? "the library gave no reason" : details);
}

}  // namespace orvane
