/*
 * Parses a JSON text into a tree of Json values by recursive descent. parseJson builds a
 * JsonParser over the text and calls document, which reads one value and refuses anything but
 * white space after it. The parsing methods share one offset, i_, and each leaves it just past
 * what it consumed, so the order of calls is the grammar. Errors go through fail, which throws
 * with the current offset, so a caller gets either a complete tree or an exception.
 */
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::test {

// A parsed JSON value; parseJson throws std::runtime_error on anything that is not one complete
// JSON text (RFC 8259), white space around it allowed.
struct Json {
    // Tells which member holds the value; the others keep their defaults, so a reader of number or
    // text should look at kind first.
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    bool has(const std::string &key) const { return kind == Object && fields.count(key); }
    // A wrong kind and a missing key both throw, so a chained lookup in a test stops at the first
    // absent field instead of yielding a default.
    const Json &operator[](const std::string &key) const {
        const auto it = fields.find(key);
        if (kind != Object || it == fields.end()) {
            throw std::runtime_error("no field " + key);
        }
        return it->second;
    }
    // On anything but an array items is empty, so at throws std::out_of_range, which is not a
    // std::runtime_error as the lookup by key throws.
    const Json &operator[](std::size_t i) const { return items.at(i); }
};

namespace detail {

class JsonParser {
public:
    explicit JsonParser(const std::string &s) : s_(s) {}

    Json document() {
        Json v = value();
        space();
        if (i_ != s_.size()) {
            fail("text after the value");
        }
        return v;
    }

private:
    [[noreturn]] void fail(const std::string &why) {
        throw std::runtime_error("JSON: " + why + " at offset " + std::to_string(i_));
    }
    void space() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
            ++i_;
        }
    }
    // Moves i_ only on a full match, so a failed try leaves the offset for the next alternative.
    // Near the end compare sees fewer characters and reports a difference: "nul" does not match
    // "null" and ends in number, which fails.
    bool literal(const char *word) {
        const std::string w(word);
        if (s_.compare(i_, w.size(), w) == 0) {
            i_ += w.size();
            return true;
        }
        return false;
    }
    // Chooses the branch from the first character after white space and calls itself for members
    // and elements. Whatever is no bracket, quote or literal goes to number, which refuses it if
    // it is not one.
    Json value() {
        space();
        if (i_ >= s_.size()) {
            fail("value expected");
        }
        Json v;
        const char c = s_[i_];
        if (c == '{') {
            v.kind = Json::Object;
            ++i_;
            space();
            // The empty object is settled before the loop. Inside the loop a key is required after
            // each comma, so {"a":1,} fails with "key expected".
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                return v;
            }
            for (;;) {
                space();
                if (i_ >= s_.size() || s_[i_] != '"') {
                    fail("key expected");
                }
                const std::string key = string();
                space();
                if (i_ >= s_.size() || s_[i_++] != ':') {
                    fail("':' expected");
                }
                // Must come before the assignment below, which would silently replace the earlier
                // value of the same key.
                if (v.fields.count(key)) {
                    fail("duplicate key " + key);
                }
                v.fields[key] = value();
                space();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                } else if (i_ < s_.size() && s_[i_] == '}') {
                    ++i_;
                    return v;
                } else {
                    fail("',' or '}' expected");
                }
            }
        }
        if (c == '[') {
            v.kind = Json::Array;
            ++i_;
            space();
            if (i_ < s_.size() && s_[i_] == ']') {
                ++i_;
                return v;
            }
            for (;;) {
                v.items.push_back(value());
                space();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                } else if (i_ < s_.size() && s_[i_] == ']') {
                    ++i_;
                    return v;
                } else {
                    fail("',' or ']' expected");
                }
            }
        }
        if (c == '"') {
            v.kind = Json::String;
            v.text = string();
            return v;
        }
        if (literal("null")) {
            return v;
        }
        if (literal("true") || literal("false")) {
            v.kind = Json::Bool;
            // i_ is already past the word, so the two characters before it tell the words apart:
            // "ue" for true, "se" for false.
            v.boolean = s_[i_ - 1] == 'e' && s_[i_ - 2] == 'u';
            return v;
        }
        v.kind = Json::Number;
        v.number = number();
        return v;
    }
    // Walks the JSON grammar first and hands strtod just the matched slice, because strtod alone
    // would also accept forms such as "inf", hex or "1.".
    double number() {
        const std::size_t start = i_;
        const auto digits = [&] {
            const std::size_t from = i_;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
                ++i_;
            }
            return i_ - from;
        };
        if (i_ < s_.size() && s_[i_] == '-') {
            ++i_;
        }
        // A leading zero stands alone: in "01" the scan stops after 0, and the caller then refuses
        // the leftover 1.
        if (i_ < s_.size() && s_[i_] == '0') {
            ++i_;
        } else if (digits() == 0) {
            fail("number expected");
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (digits() == 0) {
                fail("digits expected after '.'");
            }
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) {
                ++i_;
            }
            if (digits() == 0) {
                fail("digits expected in the exponent");
            }
        }
        return std::strtod(s_.substr(start, i_ - start).c_str(), nullptr);
    }
    // The length check up front lets the loop read four characters without testing the end. Each
    // digit shifts in four bits, so "20ac" gives 0x20ac.
    unsigned hex4() {
        if (i_ + 4 > s_.size()) {
            fail("short \\u escape");
        }
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = s_[i_++];
            v <<= 4;
            if (h >= '0' && h <= '9') {
                v |= unsigned(h - '0');
            } else if (h >= 'a' && h <= 'f') {
                v |= unsigned(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
                v |= unsigned(h - 'A' + 10);
            } else {
                fail("bad \\u escape");
            }
        }
        return v;
    }
    // Appends cp as one to four UTF-8 bytes: 0x20ac takes the three-byte branch and gives e2 82
    // ac. Surrogates must be joined or refused before the call, since no branch here checks for
    // them.
    void utf8(unsigned cp, std::string &out) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xc0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += char(0xe0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3f));
            out += char(0x80 | (cp & 0x3f));
        } else {
            out += char(0xf0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3f));
            out += char(0x80 | ((cp >> 6) & 0x3f));
            out += char(0x80 | (cp & 0x3f));
        }
    }
    // Expects i_ on the opening quote and leaves it after the closing one. It serves both keys and
    // string values.
    std::string string() {
        ++i_;  // the opening quote
        std::string out;
        for (;;) {
            if (i_ >= s_.size()) {
                fail("unterminated string");
            }
            const unsigned char c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') {
                return out;
            }
            // The unsigned char matters here: as a signed char, bytes from 0x80 up would be
            // negative and be refused as control characters.
            if (c < 0x20) {
                fail("control character in a string");
            }
            if (c != '\\') {
                out += char(c);
                continue;
            }
            if (i_ >= s_.size()) {
                fail("unterminated escape");
            }
            const char e = s_[i_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned cp = hex4();
                    if (cp >= 0xd800 && cp < 0xdc00 && s_.compare(i_, 2, "\\u") == 0) {
                        i_ += 2;
                        const unsigned low = hex4();
                        if (low < 0xdc00 || low > 0xdfff) {
                            fail("bad surrogate pair");
                        }
                        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                    } else if (cp >= 0xd800 && cp <= 0xdfff) {
                        fail("lone surrogate");
                    }
                    utf8(cp, out);
                    break;
                }
                default:
                    fail("bad escape");
            }
        }
    }

    // A reference, not a copy: the text must outlive the parser. parseJson keeps to this by using
    // the parser within a single expression.
    const std::string &s_;
    std::size_t i_ = 0;
};

}  // namespace detail

inline Json parseJson(const std::string &text) {
    return detail::JsonParser(text).document();
}

}  // namespace orvane::test
