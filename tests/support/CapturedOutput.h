/*
 * Redirects std::cout into a string buffer from construction to destruction and then puts the old
 * buffer back, so nested captures must end in reverse order of their start.
 */
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace orvane::test {

// Collects what is written to std::cout while alive.
class CapturedOutput {
public:
    CapturedOutput() : previous(std::cout.rdbuf(captured.rdbuf())) {}
    ~CapturedOutput() { std::cout.rdbuf(previous); }
    CapturedOutput(const CapturedOutput &) = delete;
    CapturedOutput &operator=(const CapturedOutput &) = delete;

    std::string text() const { return captured.str(); }

private:
    std::ostringstream captured;
    std::streambuf *previous;
};

}  // namespace orvane::test
