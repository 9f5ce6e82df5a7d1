#include <gtest/gtest.h>

#include "MessageText.h"

using orvane::messageLine;

// One printable line: white space folded, control characters escaped, long texts cut (not
// inside a UTF-8 character), nothing said as "unknown failure".
TEST(MessageText, OnePrintableLine) {
    struct Case {
        std::string text;
        std::size_t longest;
        std::string line;
    };
    const Case cases[] = {
        {"a.nii: cannot be read", 400, "a.nii: cannot be read"},
        {"ITK said:\n  line one\r\n\tline two  ", 400, "ITK said: line one line two"},
        {"red\x1b[31mtext.hdr: does not exist", 400, "red\\x1b[31mtext.hdr: does not exist"},
        {std::string("bell\a and nul \0 and del \x7f", 25), 400,
         "bell\\x07 and nul \\x00 and del \\x7f"},
        {"0123456789", 4, "0123 [...]"},
        {"ab\xc3\xa9"
         "cd",
         3, "ab [...]"},  // é is two bytes: not cut in the middle
        {"", 400, "unknown failure"},
        {" \n\t", 400, "unknown failure"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(messageLine(c.text, c.longest), c.line) << c.text;
    }
    EXPECT_EQ(messageLine(std::string(1049, 'x')).size(), 400u + 6u);
}
