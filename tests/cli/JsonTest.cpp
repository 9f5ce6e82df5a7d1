/*
 * Compares jsonString's output with fixed literals, then feeds that output to parseJson and
 * compares the text read back with the expected bytes. A separate test holds the parser itself to
 * strict JSON, so that a lenient parser cannot hide a malformed literal in the first test.
 */
#include <gtest/gtest.h>

#include "Json.h"
#include "JsonValue.h"

using orvane::cli::jsonString;

namespace {

struct Escape {
    const char *name;
    std::string in;
    std::string literal;  // what jsonString gives
    std::string back;     // what a JSON parser reads back
};

void PrintTo(const Escape &c, std::ostream *os) {
    *os << c.name;
}

class JsonStrings : public testing::TestWithParam<Escape> {};

}  // namespace

TEST_P(JsonStrings, AreEscapedAndReadBack) {
    const Escape &c = GetParam();
    EXPECT_EQ(jsonString(c.in), c.literal);
    EXPECT_EQ(orvane::test::parseJson(jsonString(c.in)).text, c.back);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStrings,
    testing::Values(
        Escape{"Plain", "/data/ct 01.nii.gz", "\"/data/ct 01.nii.gz\"", "/data/ct 01.nii.gz"},
        Escape{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
        Escape{"Controls", "t\tn\nr\r\x01\x7f", "\"t\\tn\\nr\\r\\u0001\\u007f\"",
               "t\tn\nr\r\x01\x7f"},
        Escape{"Utf8", "\xc3\xa9\xe2\x82\xac\xf0\x9f\xab\x81",
               "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\xab\x81\"", "\xc3\xa9\xe2\x82\xac\xf0\x9f\xab\x81"},
        Escape{"InvalidByte",
               "a\xff"
               "b",
               "\"a\\ufffdb\"",
               "a\xef\xbf\xbd"
               "b"},
        Escape{"CutSequence", "a\xe2\x82", "\"a\\ufffd\\ufffd\"", "a\xef\xbf\xbd\xef\xbf\xbd"},
        Escape{"Overlong", "\xc0\x80", "\"\\ufffd\\ufffd\"", "\xef\xbf\xbd\xef\xbf\xbd"},
        Escape{"Surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\"",
               "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}),
    [](const testing::TestParamInfo<Escape> &info) { return std::string(info.param.name); });

TEST(JsonCheck, RefusesWhatIsNotJson) {
    for (const char *bad : {"", "{", "{\"a\":1,}", "[1 2]", "{\"a\":01}", "\"a\nb\"", "nul", "{} x",
                            "{\"a\":1,\"a\":2}", "1.", "\"\\x\""}) {
        EXPECT_THROW(orvane::test::parseJson(bad), std::runtime_error) << bad;
    }
    // -1.5e2 is exactly -150 as a double, so plain equality holds.
    EXPECT_EQ(orvane::test::parseJson(" {\"a\":[null,true,-1.5e2]} ")["a"][2].number, -150);
}
