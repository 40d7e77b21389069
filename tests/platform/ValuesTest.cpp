#include "platform/Error.h"
#include "platform/Format.h"
#include "platform/ShownText.h"
#include "platform/Utf8.h"
#include "platform/Value.h"

#include <limits>
#include <sstream>

#include <gtest/gtest.h>

namespace {

using Data = Value::Data;
using Array = Value::Array;
using Dictionary = Value::Dictionary;

// Each text, and what it should be.
void expectEqual(std::initializer_list<std::pair<std::string, std::string>> texts) {
    for (const auto& [text, expected] : texts)
        EXPECT_EQ(text, expected);
}

TEST(Value, readingAnotherKindGivesNothing) {
    const Value request = Dictionary{{"options", Dictionary{{"flag", true}}}, {"name", "x"}};
    EXPECT_EQ(request["options"]["flag"].integer(), 1);
    EXPECT_TRUE(request["name"]["flag"]["deeper"].isNothing());
    EXPECT_EQ(Value(7).boolean(), true);
    EXPECT_NE(Value(1), Value(true));
}

TEST(Value, descriptionsShowEveryKindOnOneLineWhereTextsCannotLeaveTheirQuotes) {
    const std::pair<Value, std::string> rows[] = {
        {{}, "(null)"},
        {false, "false"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {"as it\nstands \"\\", "as it\\nstands \"\\"},
        {Data(64, 0xAA), std::string("<").append(128, 'a') + ">"},
        {Data(65, 0x01), "<65 bytes: 01010101010101010101010101010101...01010101010101010101010101010101>"},
        {Dictionary{{"b\n", Array{1, true, Value()}}, {"a", Data{0, 0xFF}}},
         R"({"a": <00ff>, "b\n": [1, true, (null)]})"},
        {Array{"\", \"forged\": \"\\"}, R"(["\", \"forged\": \"\\"])"},
        {Array{"a\n2024-03-05 02:07:09-[main:1] b\r\t"}, R"(["a\n2024-03-05 02:07:09-[main:1] b\r\t"])"},
        {Array{std::string("\0\x1B\x7F", 3)}, R"(["\u0000\u001b\u007f"])"},
        {Array{"\u0085\u2028\u202E\u2066"}, R"(["\u0085\u2028\u202e\u2066"])"},
        {Array{"Gerät 機"}, "[\"Gerät 機\"]"},
        {Array{"\xC3(\xE6\xA9"}, R"(["\xc3(\xe6\xa9"])"},
    };
    for (const auto& [value, expected] : rows)
        EXPECT_EQ(value.description(), expected);
}

TEST(Value, descriptionsAreBoundedAndSayWhatTheyLeftOut) {
    EXPECT_LT((Error{"d", 1, std::string(1 << 20, 'x')}.description().size()), 2048u);
    EXPECT_EQ(Value(Array{std::string(255, 'a') + "é"}).description(),
              std::string("[\"").append(255, 'a') + "\"... (257 bytes)]");
    Value nested = Dictionary{{"k", 1}};
    std::string shown = "{... (1 more)}";
    for (int level = 0; level < 32; ++level) {
        nested = level % 2 == 0 ? Value(Array{nested}) : Dictionary{{"k", nested}};
        shown = level % 2 == 0 ? "[" + shown + "]" : "{\"k\": " + shown + "}";
    }
    EXPECT_EQ(nested.description(), shown);

    Dictionary wide;
    for (int i = 0; i < 100; ++i)
        wide.emplace("key" + std::to_string(i), Array(100, std::string(1000, '\x01')));
    const std::string description = Value(wide).description();
    EXPECT_LT(description.size(), 8192u);
    EXPECT_TRUE(description.ends_with("... (99 more)}")) << description.substr(description.size() - 40);
}

TEST(Format, conversionsWriteTheirArgumentWhateverItIs) {
    const Error error{"D", 7, "text"};
    expectEqual({
        {format("<%@>", nullptr), "<(null)>"},
        {format("<%@>", Value(true)), "<true>"},
        {format("<%@>", std::numeric_limits<std::uint64_t>::max()), "<18446744073709551615>"},
        {format("<%@>", error), "<D (7): text>"},
        {format("<%@>", std::optional<Error>()), "<(null)>"},
        {format("<%s>", "text"), "<text>"},
        {format("<%s>", static_cast<const char*>(nullptr)), "<(null)>"},
        {format("<%d>", 0xFFFFFFFFU), "<-1>"},
        {format("<%d>", std::int64_t{0x180000000}), "<-2147483648>"},
        {format("<%d>", Value(true)), "<1>"},
        {format("<%ld>", 0xFFFFFFFFU), "<4294967295>"},
        {format("<%u>", -1), "<4294967295>"},
        {format("<%lu>", -1), "<18446744073709551615>"},
        {format("<%p>", static_cast<const void*>(nullptr)), "<0x0>"},
        // Formats that do not fit their argument.
        {format("%s", 7), "7"},
        {format("%.2f%-5d%hd", 7), "%.2f%-5d%hd"},
        {format("100%", 7), "100%"},
        {format("%%d%d%d", 7), "%d7(null)"},
        {format("%@", Value("as it\n\x1Bstands")), "as it\n\x1Bstands"},
    });
    std::ostringstream address;
    address << static_cast<const void*>(&error);
    EXPECT_EQ(format("%p", static_cast<const void*>(&error)), address.str());
}

TEST(Format, inALogLineWhatComesFromOutsideIsHarmless) {
    const std::string forged = "a\n2024-03-05 02:07:09-[main:1] b\x1B[2J\u0085\u200E\u200F\u061C\u202E";
    const std::string shown = R"(a\n2024-03-05 02:07:09-[main:1] b\u001b[2J\u0085\u200e\u200f\u061c\u202e)";
    const Value output = forged + "\n", number = 7, url = "https://user:pass@host/",
                twoLines = "http://host\nname@host";
    const std::string large(longestShownText, 'a');
    expectEqual({
        {formatForLog("%@|", {forged}), shown + "|"},
        {formatForLog("%s", {std::string_view("a\n\n")}), "a\\n\n"},
        {formatForLog("%s|", {std::string_view("a\n\n")}), "a\\n\\n|"},
        {formatForLog("%@", {Error{"D\n", 7, forged + "\n"}}), "D\\n (7): " + shown + "\n"},
        {formatForLog("a\n%s", {"b\n\n"}), "a\nb\n\n"},
        {formatForLog("%@", {ProgramOutput{&output}}), "a\n" + shown.substr(3) + "\n"},
        {formatForLog("%@", {ProgramOutput{&number}}), "(null)"},
        {formatForLog("%@", {ProgramOutput{&twoLines}}), "http://host\nname@host"},
        {formatForLog("%@", {url}), "https://...@host/"},
        {formatForLog("%@", {Value(Array{url})}), "[\"https://...@host/\"]"},
        {formatForLog("%@", {large}), large},
        {formatForLog("%@", {large + "\n"}), large + "... (1048577 bytes)"},
        {formatForLog("%@|", {Value("http://" + large + ":secret@host")}), "http://...... (1048595 bytes)|"},
    });
}

TEST(ShownText, leavesUserAndPasswordOutOfEveryURL) {
    const std::pair<std::string, std::string> rows[] = {
        {"http://user:p@ss@host/p@th", "http://...@host/p@th"},
        {"//user:pass@host", "//...@host"},
        {"http:/user:pass@host", "http:/...@host"},
        {"at HTTPS:user:pass@host", "at HTTPS:...@host"},
        {"domain:user:pass@host", "domain:user:pass@host"},
        {"http://user:pa/ss@host/", "http://...@host/"},
        {"POST http://a:b@c/d?e@f to https://g@h: no", "POST http://...@c/d?e@f to https://...@h: no"},
        {"http://[::1]/a@b?c://d@e", "http://[::1]/a@b?c://...@e"},
        {"put:psd2:a@b /x//y@z", "put:psd2:a@b /x//y@z"},
    };
    for (const auto& [text, expected] : rows)
        EXPECT_EQ(withoutUserInfo(text), expected);
}

TEST(Utf8, badSequencesBecomeOneReplacementEach) {
    const std::pair<std::string, std::string> rows[] = {
        {"plain é 機 \U0001F527", "plain é 機 \U0001F527"},
        {"\x80|\xFF|\xC0\xAF", "\uFFFD|\uFFFD|\uFFFD\uFFFD"},
        {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},           // over-long
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},           // half of a surrogate pair
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"}, // beyond U+10FFFF
        {"\xF0\x9F\x94x", "\uFFFDx"},
        {"cut \xE6\xA9", "cut \uFFFD"},
    };
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(utf8::repaired(text), expected);
        EXPECT_EQ(utf8::isValid(text), text == expected);
    }
    EXPECT_EQ(utf8::next("\xE6\xA9").kind, utf8::Step::Incomplete);
    EXPECT_EQ(utf8::next("\xE6(").kind, utf8::Step::Bad);
}

} // namespace
