#pragma once

// A library's error text in a user's words, and the refusal of a file a library stopped on.

#include <string>

namespace orvane {

// A library's error text in a user's words: first sentence of its description, without object
// addresses, class names, file and line, or the names of temporary files.
inline constexpr const char *kLibraryStopped = "the image library cannot read its contents";
std::string plainLibraryMessage(const std::string &description);

// The whole of a library's error text, without addresses, class names, files and lines.
std::string libraryDetails(const std::string &description);

// Refuses path because a library stopped on it: our sentence naming the file and the reason,
// the library's text (libraryDetails) as the error's details.
[[noreturn]] void refuseByLibrary(const std::string &path, const std::string &libraryText,
                                  const std::string &reason = kLibraryStopped);

}  // namespace orvane
