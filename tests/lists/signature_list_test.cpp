/*
 * Checks how strictly the JSON text of a signature list is read. Text that is no JSON, a wrong
 * outer shape or a missing member fails the whole list with a ValueError, while a member of the
 * wrong type becomes an empty text or 0. Depth is limited separately: nestsDeeperThan counts
 * brackets in the raw text, and parseSignatureList and parseListMembers refuse the same depth with
 * a ListTooDeepError. Many tests compare messages too, so changing one means changing it here.
 */
#include "capturing_log.h"
#include "core/errors.h"
#include "lists/json_nesting.h"
#include "lists/list_trust.h"
#include "lists/signature_list.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace telmorax::lists {
namespace {

std::string entry(const std::string& members) {
    return "{" + members + "}";
}

// The members of one whole entry without the braces, which entry() adds.
const std::string complete =
    R"("Dateiname": "Beispiel.dat", "Signatur": "QUJD", "Ort": "Skripte", "Unterverzeichnis": "Beispiele", "Sprache": "de", "Speicherort": "2025/de", "Jahr": 2025)";

// Entries come out in the order of the file, and equal ones are not merged. The third also has an
// unknown member, "Extra", which must not disturb the reading.
TEST(SignatureListParse, AllMembersInFileOrder) {
    const SignatureList list = parseSignatureList(
        R"({"Version": 3, "Dateien": [)" + entry(complete) + "," + entry(complete) + "," +
        entry(
            R"("Dateiname": "B\u00fcro.pyd", "Signatur": "x", "Ort": "", "Unterverzeichnis": "", "Sprache": "fr", "Speicherort": "s", "Jahr": 2026, "Extra": true)") +
        "]}");
    // The elements are indexed below, so a wrong size has to end the test here.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Dateiname, "Beispiel.dat");
    EXPECT_EQ(list[0].Signatur, "QUJD");
    EXPECT_EQ(list[0].Ort, "Skripte");
    EXPECT_EQ(list[0].Unterverzeichnis, "Beispiele");
    EXPECT_EQ(list[0].Sprache, "de");
    EXPECT_EQ(list[0].Speicherort, "2025/de");
    EXPECT_EQ(list[0].Jahr, 2025);
    EXPECT_EQ(list[1].Dateiname, "Beispiel.dat") << "duplicates stay, in file order";
    EXPECT_EQ(list[2].Dateiname, "B\xC3\xBCro.pyd");
    EXPECT_EQ(list[2].Jahr, 2026);
}

struct TypeCase {
    // Put into the JSON as it stands, so a quoted year has to bring its own quotation marks.
    std::string jahr;
    std::int64_t expected;
};

// A value that is not an integer, or does not fit in 64 signed bits, gives 0 without failing the
// list. 2025.0 counts as a fraction although its value is whole, and -1 is passed through, so a
// year is not checked for its range.
TEST(SignatureListParse, JahrComesFromAJsonIntegerOnly) {
    const TypeCase cases[] = {
        {"2025", 2025}, {"\"2025\"", 0}, {"2025.0", 0}, {"2.025e3", 0},
        {"null", 0},    {"-1", -1},      {"true", 0},   {"18446744073709551615", 0}};
    for (const auto& c : cases) {
        const SignatureList list = parseSignatureList(
            R"({"Dateien": [{"Dateiname": "a", "Signatur": "b", "Ort": "", "Unterverzeichnis": "", "Sprache": "de", "Speicherort": "", "Jahr": )" +
            c.jahr + "}]}");
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].Jahr, c.expected) << c.jahr;
    }
}

// A wrong type is milder than a missing member: the entry stays with an empty text, where leaving
// the member out fails the list.
TEST(SignatureListParse, OtherTypesGiveTheEmptyText) {
    const SignatureList list = parseSignatureList(
        R"({"Dateien": [{"Dateiname": 7, "Signatur": null, "Ort": [], "Unterverzeichnis": {}, "Sprache": false, "Speicherort": 1.5, "Jahr": 2025}]})");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Dateiname, "");
    EXPECT_EQ(list[0].Signatur, "");
    EXPECT_EQ(list[0].Ort, "");
    EXPECT_EQ(list[0].Unterverzeichnis, "");
    EXPECT_EQ(list[0].Sprache, "");
    EXPECT_EQ(list[0].Speicherort, "");
}

TEST(SignatureListParse, TextThatIsNotJsonIsAnErrorNeverAnEmptyList) {
    // 1E400 follows the JSON grammar but is too large for a double, and it fails the list even in
    // "Version". The byte FF is not valid UTF-8, and the HTML is what a login page in place of the
    // list would send.
    for (const std::string text :
         {"", "{", "{\"Dateien\": []} trailing", "[1,]", "\xFF", "1E400",
          "{\"Dateien\": [], \"Version\": 1E400}",
          "<!DOCTYPE html><html><body>Anmeldung erforderlich</body></html>"}) {
        try {
            parseSignatureList(text);
            ADD_FAILURE() << "no error for " << text;
        } catch (const ValueError& error) {
            // rfind with position 0 tests whether the message starts with this text. What follows
            // is not compared.
            EXPECT_EQ(error.message().rfind("the signature list is not JSON: ", 0), 0u)
                << error.message();
        }
    }
    // An empty array is a valid list, which is why the broken texts above must not end up looking
    // like one.
    EXPECT_TRUE(parseSignatureList(R"({"Dateien": []})").empty());
}

// The count is of open brackets at one time, not of brackets in total: "[[]][[]]" is two deep. It
// works on text that is not valid JSON too, so it can judge a document that no parser has seen.
TEST(JsonNesting, CountsArraysAndObjectsOutsideStringsOnly) {
    struct Case {
        std::string text;
        int levels;
        bool deeper;
    };
    // In "]]]][[" the four closings leave the count at 0 and the two openings bring it to 2,
    // beyond 1; counting below zero would end at -2 and miss it. An unclosed array counts in full,
    // and brackets in a string that never ends do not count.
    for (const Case& c : std::vector<Case>{
             {"", 0, false},
             {"1", 0, false},
             {"[]", 0, true},
             {"[]", 1, false},
             {"[[]]", 1, true},
             {"[[]][[]]", 2, false},
             {"[],[],[],[]", 1, false}, // one level, however many
             {"{\"a\": [{\"b\": 1}]}", 3, false},
             {"{\"a\": [{\"b\": 1}]}", 2, true},
             {"[\"[[[[\"]", 1, false},                 // brackets in a string
             {"[\"\\\"[[\"]", 1, false},               // an escaped quote keeps the string open
             {"[\"\\\\\", [[]]]", 2, true},          // an escaped backslash ends before the quote
             {"]]]][[", 1, true},                    // closings never go below nothing
             {std::string(65, '['), 64, true},
             {std::string(64, '[') + std::string(64, ']'), 64, false},
             {"\"" + std::string(100, '[') , 0, false}, // a string that never ends
         }) {
        EXPECT_EQ(nestsDeeperThan(c.text, c.levels), c.deeper) << c.text << " / " << c.levels;
    }
}

TEST(SignatureListParse, NestingIsReadUpToItsBoundAndRefusedBeyondIt) {
    // The top-level object is the first level; arrays or objects below it add one each.
    const auto nested = [](int levels, bool arrays) {
        std::string inner;
        // The outer object is one level itself, so 3 levels with arrays give "Tief": [[]] inside
        // it.
        const int below = levels - 1;
        for (int i = 0; i < below; ++i) {
            inner += arrays ? "[" : "{\"k\": ";
        }
        // An empty innermost array is valid, but the innermost object has been opened with a key
        // and needs a value.
        inner += arrays ? "" : "1";
        for (int i = 0; i < below; ++i) {
            inner += arrays ? "]" : "}";
        }
        return "{\"Dateien\": [], \"Tief\": " + (below == 0 ? std::string("1") : inner) + "}";
    };
    for (const bool open : {true, false}) {
        // Exactly at the bound the text is still read, whether the depth comes from arrays or from
        // objects.
        EXPECT_TRUE(parseSignatureList(nested(maxListDepth, open)).empty()) << open;
        EXPECT_FALSE(parseListMembers(nested(maxListDepth, open)).versionPresent);
        // One level too many shows where the bound lies. 100000 levels show that depth is refused
        // in an orderly way, where a reader that recurses per level could run out of stack.
        for (const int levels : {maxListDepth + 1, 100000}) {
            // Both readers take the same text and have to refuse it with the same error.
            for (const auto& read :
                 std::vector<std::function<void(const std::string&)>>{
                     [](const std::string& text) { parseSignatureList(text); },
                     [](const std::string& text) { parseListMembers(text); }}) {
                try {
                    read(nested(levels, open));
                    ADD_FAILURE() << "read " << levels << " levels of " << open;
                } catch (const ListTooDeepError& error) {
                    EXPECT_EQ(error.message(), "the signature list is nested deeper than 64 levels");
                }
            }
        }
    }
    // A document that is no JSON at all, however deep, is refused where it breaks.
    EXPECT_THROW(parseSignatureList(std::string(10, '[')), ValueError);
    // Depth within entries counts alike.
    EXPECT_THROW(parseSignatureList("{\"Dateien\": [" + std::string(63, '[') + std::string(63, ']') +
                                    "]}"),
                 ListTooDeepError);
}

// One bad entry costs the whole list, even after a good one, so a caller never works with part of
// a list.
TEST(SignatureListParse, MissingMembersAndWrongShapesFailTheWholeList) {
    const std::string withoutSpeicherort =
        R"("Dateiname": "a", "Signatur": "b", "Ort": "", "Unterverzeichnis": "", "Sprache": "de", "Jahr": 2025)";
    // Each text breaks one rule, and the message names the member concerned or the wrong shape, so
    // the cases also prove which check refused it.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"Files": []})", "key not found: Dateien"},
        {R"({"Dateien": [)" + entry(complete) + "," + entry(withoutSpeicherort) + "]}",
         "key not found: Speicherort"},
        {"[1, 2]", "the signature list is not a JSON object"},
        {R"({"Dateien": {}})", "\"Dateien\" is not an array"},
        {R"({"Dateien": [)" + entry(complete) + ", 5]}",
         "an element of \"Dateien\" is not an object"},
    };
    for (const auto& [text, message] : cases) {
        try {
            parseSignatureList(text);
            ADD_FAILURE() << "parsed " << text;
        } catch (const ValueError& error) {
            // The messages are compared in full, without the "is not JSON" opening, because these
            // texts are valid JSON of the wrong shape.
            EXPECT_EQ(error.message(), message);
        }
    }
}

} // namespace
} // namespace telmorax::lists
