// Numbers in headers are read the same whatever the process's locale: the window's process
// follows the user's, where a decimal comma would stop strtod at the point.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

#include "HeaderCheckSupport.h"
#include "TestVolumes.h"

using orvane::check::parseNumber;

namespace {

struct NumberCase {
    const char *text;
    bool number;
    double value;
};

void expectParsed(const NumberCase &c) {
    double v = -12345;
    EXPECT_EQ(parseNumber(c.text, v), c.number) << c.text;
    if (c.number && !std::isnan(c.value)) {
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
}

const NumberCase kCases[] = {{"0.7", true, 0.7},  {"+1.5", true, 1.5},    {"-2", true, -2},
                             {"1e3", true, 1000}, {"2.5E-1", true, 0.25}, {".5", true, 0.5},
                             {"0,7", false, 0},   {"", false, 0},         {"+", false, 0},
                             {"+-1", false, 0},   {" 1", false, 0},       {"1 ", false, 0},
                             {"0x10", false, 0},  {"1e400", false, 0},    {"nan", true, NAN}};

}  // namespace

TEST(NumberText, HeaderNumbersAreDecimalWithAPoint) {
    for (const NumberCase &c : kCases) {
        expectParsed(c);
    }
}

TEST(NumberText, TheProcesssLocaleChangesNothing) {
    const char *comma = nullptr;
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_NUMERIC, name)) {
            comma = name;
            break;
        }
    }
    // None installed: one made for the test where the system has the locale sources.
    orvane::test::ScratchDir dir;
    if (!comma &&
        std::system(("localedef -i de_DE -f UTF-8 " + dir.path("de_DE.UTF-8") + " >/dev/null 2>&1")
                        .c_str()) == 0) {
        setenv("LOCPATH", dir.root().c_str(), 1);
        comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
        unsetenv("LOCPATH");
    }
    if (!comma) {
        GTEST_SKIP() << "no locale with a decimal comma is installed or can be made";
    }
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    for (const NumberCase &c : kCases) {
        expectParsed(c);
    }
    std::setlocale(LC_NUMERIC, "C");
}
