/*
 * Checks the JSON reader and writer in qm::json: text is parsed into a Value tree and written back
 * in one canonical form, with sorted keys and a fixed spelling of escapes. canonicalStored is
 * tested beside them; it takes a stored document's text and a row id and returns canonical text,
 * optionally reporting the archived flag. Slow references defined here judge the quicker code:
 * writeStringSlowly for single strings, floatsOnly and treeAnswer for whole documents. Fixed
 * tables pin down the edge cases, and TextGen adds repeatable random documents on which both ways
 * of reading must agree.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace qm::json {
namespace {

// Received text -> the text written back (numbers kept as literals).
TEST(JsonText, RequestBodiesAreWrittenBackCanonically) {
    // Some literals are split in two because a hex escape in C++ takes in every hex digit that
    // follows: "\xA8" directly before "b" would be read as one oversized escape. Joining the
    // pieces changes the bytes or stops the build.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
        {R"({"z":{"y":1,"x":[{"d":1,"c":2}]},"A":0})", R"({"A":0,"z":{"x":[{"c":2,"d":1}],"y":1}})"},
        {R"({"n":1.50,"t":1765432100123,"e":1E5,"m":-0.0})", R"({"e":1E5,"m":-0.0,"n":1.50,"t":1765432100123})"},
        {R"({"s":"<b>&amp;</b>"})", R"({"s":"\u003cb\u003e\u0026amp;\u003c/b\u003e"})"},
        {"{\"s\":\"a\xE2\x80\xA8"
         "b\xE2\x80\xA9\"}",
         R"({"s":"a\u2028b\u2029"})"},
        {R"({"s":"q\"\\\/\b\f\n\r\t\u0001"})", R"({"s":"q\"\\/\u0008\u000c\n\r\t\u0001"})"},
        {"{\"s\":\"\xE4\xB8\xAD\xE6\x96\x87\"}", "{\"s\":\"\xE4\xB8\xAD\xE6\x96\x87\"}"},
        {R"({"s":"\u4e2d"})", "{\"s\":\"\xE4\xB8\xAD\"}"},
        {R"({"a":[],"o":{},"n":null,"t":true,"f":false})", R"({"a":[],"f":false,"n":null,"o":{},"t":true})"},
        {R"({"k":1,"k":2})", R"({"k":2})"},
        {" \n{\"a\" : [ 1 , 2 ] }  trailing", R"({"a":[1,2]})"},
        // Keys are ordered and told apart by their text as written, bad
        // bytes replaced: keys differing only there are one key.
        {"{\"\xFF\":1,\"\xFE\":2}", "{\"\xEF\xBF\xBD\":2}"},
        {"{\"\xF4\xF4"
         "6\":1,\"\xFF\":2}",
         "{\"\xEF\xBF\xBD\":2,\"\xEF\xBF\xBD\xEF\xBF\xBD"
         "6\":1}"},
    };
    // Each input passes through three checks against the same expected text: read and written,
    // written text read again, and read in place. The second shows that canonical text is a fixed
    // point, so rewriting it changes nothing.
    for (const Case& c : cases) {
        auto v = parseFirst(c.in);
        ASSERT_TRUE(v.ok()) << c.in << ": " << v.message();
        EXPECT_EQ(toText(*v), c.out) << c.in;
        // Written text reads back to itself.
        EXPECT_EQ(toText(*parseAll(toText(*v))), c.out) << c.in;
        // The in-place reader of request bodies reads the same.
        std::string body = c.in;
        // The in-place reader gets its own mutable std::string, since c.in points at a literal
        // that must not be written to. The string is made anew for each case and outlives inPlace,
        // which is written out before the iteration ends.
        auto inPlace = parseFirstInPlace(body);
        ASSERT_TRUE(inPlace.ok()) << c.in << ": " << inPlace.message();
        EXPECT_EQ(toText(*inPlace), c.out) << c.in;
    }
}

// The rule is one U+FFFD for each byte that fails to start a valid sequence, not one for each
// broken sequence. A surrogate half such as ED A0 80 therefore yields three replacements, and E4
// B8 cut short yields two.
TEST(JsonText, InvalidUtf8BecomesReplacementCharacter) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate half
        {"\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // cut short
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                                  // valid 4-byte
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        // Three-byte forms, valid and not, around the quick path for CJK text.
        {"\xEF\xBC\x8C\xEE\x80\x80\xEF\xBF\xBF", "\xEF\xBC\x8C\xEE\x80\x80\xEF\xBF\xBF"},  // U+FF0C U+E000 U+FFFF
        {"\xE1\x80"
         "A",
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "A"},                                                     // second continuation missing
        {"\xEC\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // first continuation is a lead
        {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
        {"\xEF\xBC", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut short at the end
    };
    for (const Case& c : cases) {
        std::string out;
        // writeString puts the surrounding quotes into out itself, which is why the expected text
        // adds them to c.out.
        writeString(out, c.in);
        EXPECT_EQ(out, "\"" + c.out + "\"");
    }
}

// writeString one code point at a time, from the definition of UTF-8: the
// reference for the quick paths, which take many bytes at once.
std::string writeStringSlowly(std::string_view s) {
    std::string out = "\"";
    // The cast through unsigned char matters where char is signed: without it a byte such as 0xE4
    // would widen to a huge unsigned value and miss the range tests below.
    auto byte = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    for (size_t i = 0; i < s.size();) {
        const unsigned c = byte(i);
        if (c < 0x80) {
            static const char* named[] = {"\\\"", "\\\\", "\\n", "\\r", "\\t"};
            const size_t which = std::string_view("\"\\\n\r\t").find(static_cast<char>(c));
            // Seven bytes are needed: a backslash, the u, four digits and the terminator. Four
            // digits suffice because c is below 0x80 in this branch.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += which != std::string_view::npos                ? named[which]
                   : c < 0x20 || c == '<' || c == '>' || c == '&' ? hex
                                                                  : std::string(1, static_cast<char>(c));
            ++i;
            continue;
        }
        // The lead byte alone gives the sequence length. Zero marks a stray continuation byte,
        // 0x80 to 0xBF, which can't begin a character and so fails the check on ok.
        const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        unsigned cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : c & 0x1F;
        bool ok = len != 0 && i + len <= s.size();
        // Each continuation byte adds six bits. For E4 B8 AD the lead leaves 4, then 4 << 6 | 0x38
        // is 0x138, and 0x138 << 6 | 0x2D is 0x4E2D. The loop stops at the first byte that isn't
        // of the form 10xxxxxx.
        for (size_t k = 1; ok && k < len; ++k) {
            ok = (byte(i + k) & 0xC0) == 0x80;
            cp = cp << 6 | (byte(i + k) & 0x3F);
        }
        // The smallest code point allowed for each length, indexed by len, which exposes overlong
        // forms: C0 AF decodes to 0x2F, below 0x80. The next line also refuses surrogates and
        // values past the last code point, so F4 90 80 80, which is 0x110000, fails.
        const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && cp >= least[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        // Only one byte is skipped on failure, so the rest of a broken sequence is examined
        // afresh. E4 B8 41 gives a replacement for E4, another for the now stray B8, and then a
        // plain A.
        if (!ok) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            // U+2028 and U+2029 are valid characters but are still written as escapes; other valid
            // sequences are copied byte for byte.
            out += cp == 0x2028 ? "\\u2028" : cp == 0x2029 ? "\\u2029" : std::string(s.substr(i, len));
            i += len;
        }
    }
    return out + "\"";
}

// Long runs of CJK and ASCII with one odd piece at every offset, so that
// the quick paths meet each piece at each place in their blocks.
TEST(JsonText, StringsAgreeWithTheSlowWriterAtEveryOffset) {
    const std::string fillers[] = {"中文字符", "abcdefgh", "中a文b", "\xEF\xBC\x8C\xEE\x80\x80\xEF\xBF\xBF"};
    const std::string odd[] = {"\"",
                               "\\",
                               "<",
                               ">",
                               "&",
                               "\n",
                               std::string(1, '\0'),
                               "\x1F",
                               "\x7F",
                               "\xE2\x80\xA8",
                               "\xE2\x80\xA9",
                               "\xE2\x80\xAA",
                               "\xED\x9F\xBF",
                               "\xED\xA0\x80",
                               "\xE0\xA0\x80",
                               "\xE0\x80\x80",
                               "\xC3\xA9",
                               "\xC0\xAF",
                               "\xF0\x9F\x98\x80",
                               "\xF4\x90\x80\x80",
                               "\xFF",
                               "\x80",
                               "\xBF\xBF",
                               "\xE4\xB8",
                               "\xE4",
                               "\xE4\xB8\x41",
                               "\xE4\xC0\x80",
                               "\xEF\xBF\xBF",
                               "\xE1\x80\x80"};
    // run is filled to at least 48 bytes so that the substr calls below can take 40 bytes of
    // filler at any cut. Cutting inside a character is intended: it leaves broken halves on both
    // sides of the piece.
    for (const std::string& fill : fillers) {
        std::string run;
        while (run.size() < 48) run += fill;
        for (const std::string& piece : odd) {
            for (size_t at = 0; at <= 40; ++at) {
                // Cut the filler anywhere, also inside a character.
                const std::string text = run.substr(0, at) + piece + run.substr(at, 40 - at);
                std::string out;
                writeString(out, text);
                // The assertion stops at the first mismatch, since a single fault in a quick path
                // could otherwise repeat over thousands of combinations. PrintToString shows
                // control and invalid bytes legibly.
                ASSERT_EQ(out, writeStringSlowly(text)) << "piece " << testing::PrintToString(piece) << " at " << at;
                // The same text as a stored string: read back as written.
                auto raw = canonicalStored("{\"a\":" + out + "}", 1);
                // out already carries its quotes, so it can be placed directly after the key. It
                // is in canonical spelling, so the reader must return it unchanged and add only
                // the id, which sorts after "a".
                ASSERT_TRUE(raw.ok()) << out;
                EXPECT_EQ(raw->text, "{\"a\":" + out + ",\"id\":1}");
            }
        }
    }
}

// The values sit around the points where the notation changes: 1e20 is written in full and 1e21
// with an exponent, 0.000001 in full and 1e-7 with an exponent. 9007199254740993 is 2^53 + 1,
// which a double can't hold, so it rounds to the even neighbour ending in 992 before it is
// written.
TEST(JsonText, FloatsUseShortestEcmascriptForm) {
    struct Case {
        double in;
        const char* out;
    } cases[] = {
        {0, "0"},
        {1.5, "1.5"},
        {-2, "-2"},
        {1765432100123, "1765432100123"},
        {9007199254740993.0, "9007199254740992"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {1.5e300, "1.5e+300"},
        {0.000001, "0.000001"},
        {0.0000015, "0.0000015"},
        {1e-7, "1e-7"},
        {-1.25e-7, "-1.25e-7"},
        {123456.789, "123456.789"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
    };
    for (const Case& c : cases) {
        std::string out;
        writeFloat(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(JsonText, IntegersAndRawPassThrough) {
    // The smallest int64_t is built by subtraction because 9223372036854775808 doesn't fit a
    // signed 64-bit literal to be negated. The Raw element must appear as it stands, without being
    // quoted as a string.
    Array a{Value(int64_t{-9223372036854775807LL - 1}), Value(Raw{R"({"id":1})"}), Value(Array{})};
    EXPECT_EQ(toText(Value(a)), R"([-9223372036854775808,{"id":1},[]])");
}

TEST(JsonParse, Errors) {
    struct Case {
        const char* in;
        const char* message;  // "" = any message
    } cases[] = {
        {"", "EOF"}, {"  \n\t", "EOF"}, {"{", ""}, {"{\"a\":}", ""}, {"[1,]", ""}, {"{'a':1}", ""}, {"nul", ""},
    };
    for (const Case& c : cases) {
        auto v = parseFirst(c.in);
        ASSERT_FALSE(v.ok()) << c.in;
        // A failure must carry some text even where the table leaves the wording open, because the
        // parser's messages for broken syntax aren't fixed here.
        EXPECT_FALSE(v.message().empty());
        if (*c.message) {
            EXPECT_EQ(v.message(), c.message) << c.in;
        }
    }
}

TEST(JsonParse, FirstValueOnlyVersusWholeText) {
    // Text after the first value is left unread by parseFirst, so an unfinished second object does
    // no harm. parseAll accepts nothing but white space there.
    EXPECT_TRUE(parseFirst("{} {").ok());
    EXPECT_FALSE(parseAll("{} {").ok());
    EXPECT_TRUE(parseAll(" {} ").ok());
}

TEST(JsonParse, DeepNestingIsRefusedNotCrashed) {
    // The brackets are never closed, so this text would fail anyway on reaching its end. Looking
    // for "nesting" in the message proves that the depth limit stopped it first. The 500 levels
    // below fix the other side: a lower limit would refuse documents that must be read.
    std::string deep(200000, '[');
    auto v = parseFirst(deep);
    ASSERT_FALSE(v.ok());
    EXPECT_NE(v.message().find("nesting"), std::string::npos);
    std::string ok = std::string(500, '[') + std::string(500, ']');
    EXPECT_TRUE(parseFirst(ok).ok());
}

TEST(JsonKinds, EveryKindIsNamedWithItsArticle) {
    struct Case {
        Value v;
        const char* name;
    } cases[] = {
        {Value(nullptr), "null"},        {Value(false), "a boolean"},       {Value(1.5), "a number"},
        {Value(int64_t{2}), "a number"}, {Value(Literal{"3"}), "a number"}, {Value("s"), "a string"},
        {Value(Array{}), "an array"},    {Value(Object{}), "an object"},    {Value(Raw{"{}"}), "an object"},
    };
    // Wrapping the expected name in std::string makes this a comparison of text, whatever string
    // type kindName returns. Doubles, integers and number literals share one name, and a Raw value
    // holding {} counts as an object.
    for (const Case& c : cases) EXPECT_EQ(kindName(c.v), std::string(c.name)) << toText(c.v);
    EXPECT_EQ(wrongKind(Value("s"), "an object").message, "cannot read a string as an object");
}

// An array of objects, as batch bodies and import members are read.
TEST(JsonKinds, TakeObjectsReadsNullsAsEmptyAndNamesTheFirstWrongKind) {
    struct Case {
        const char* in;
        const char* taken;  // the objects taken, written as an array
        const char* error;  // "" = none
    } cases[] = {
        {"null", "[]", ""},
        {"[]", "[]", ""},
        {R"([{"b":1},null,{}])", R"([{"b":1},{},{}])", ""},
        {"{}", "[]", "cannot read an object as an array of objects"},
        {"7", "[]", "cannot read a number as an array of objects"},
        {R"([{"a":1},[],{}])", R"([{"a":1}])", "cannot read an array as an object in the array"},
        {R"([true])", "[]", "cannot read a boolean as an object in the array"},
    };
    for (const Case& c : cases) {
        auto v = parseFirst(c.in);
        ASSERT_TRUE(v.ok()) << c.in;
        // The vector starts with a stale entry to show that takeObjects replaces earlier contents,
        // even when it fails. A wrong kind at the top leaves it empty; a wrong element keeps the
        // objects before it, so [{"a":1},[],{}] gives just the first.
        std::vector<Object> out{Object{{"stale", 1}}};
        Status s = takeObjects(*v, out);
        EXPECT_EQ(s.message(), c.error) << c.in;
        Array taken(out.begin(), out.end());
        EXPECT_EQ(toText(Value(taken)), c.taken) << c.in;
    }
}

// Stored text -> text of the document read back with id 7.
TEST(StoredDocuments, ReadBackWithRowIdAndFloatNumbers) {
    // The given id replaces whatever the text held under that key, nested values included, and
    // takes its sorted place: between "i" and "j", for example. Numbers pass through double here,
    // unlike in the plain round trip, so 1.50 becomes 1.5 and 12345678901234567890 comes back as
    // 12345678901234567000. For a repeated key the last value wins, also inside nested objects.
    struct Case {
        const char* stored;
        const char* out;
    } cases[] = {
        {"", R"({"id":7})"},
        {"null", R"({"id":7})"},
        {"{}", R"({"id":7})"},
        {R"({"id":99,"name":"x"})", R"({"id":7,"name":"x"})"},
        {R"({"id":{"deep":[1,2]},"z":1})", R"({"id":7,"z":1})"},
        {R"({"a":1,"z":2})", R"({"a":1,"id":7,"z":2})"},
        {R"({"i":1,"j":2})", R"({"i":1,"id":7,"j":2})"},
        {R"({"n":1.50,"t":1765432100123,"e":1E2,"big":12345678901234567890,"neg":-0})",
         R"({"big":12345678901234567000,"e":100,"id":7,"n":1.5,"neg":-0,"t":1765432100123})"},
        {R"({"z":1,"a":{"y":2,"b":3}})", R"({"a":{"b":3,"y":2},"id":7,"z":1})"},  // unsorted: tree path
        {R"({"a":1,"a":2})", R"({"a":2,"id":7})"},
        {R"({"":0,"id":-3})", R"({"":0,"id":7})"},
        {R"({"x":{"":1,"":2}})", R"({"id":7,"x":{"":2}})"},
        {R"({"a":[1,{"b":2}],"z":"中"})", R"({"a":[1,{"b":2}],"id":7,"z":"中"})"},
        {R"({"s":"<&>"})", R"({"id":7,"s":"\u003c\u0026\u003e"})"},
        {R"({"arr":[{"k":[[]]},{}],"b":true})", R"({"arr":[{"k":[[]]},{}],"b":true,"id":7})"},
    };
    for (const Case& c : cases) {
        auto raw = canonicalStored(c.stored, 7);
        ASSERT_TRUE(raw.ok()) << c.stored << ": " << raw.message();
        EXPECT_EQ(raw->text, c.out) << c.stored;
    }
}

TEST(StoredDocuments, NonObjectsAndBrokenTextFail) {
    // Two cases are easy to mistake: a single space fails although empty text reads as an empty
    // document, and 1e400 is well-formed JSON but too large for a double.
    for (const char* stored : {"[]", "5", "\"x\"", "true", "{", "{} x", "{\"n\":1e400}", " "}) {
        auto raw = canonicalStored(stored, 1);
        EXPECT_FALSE(raw.ok()) << stored;
    }
}

TEST(StoredDocuments, ArchivedFlagIsOnlyTheBooleanTrue) {
    struct Case {
        const char* stored;
        bool archived;
    } cases[] = {
        {R"({"archived":true})", true},        {R"({"a":1,"archived":true,"b":2})", true},
        {R"({"z":0,"archived":true})", true},  // unsorted: tree path
        {R"({"archived":false})", false},      {R"({"archived":"true"})", false},
        {R"({"archived":1})", false},          {R"({"archived":null})", false},
        {R"({"x":{"archived":true}})", false}, {"", false},
    };
    for (const Case& c : cases) {
        // The flag starts as the opposite of the expected value, so a call that leaves it
        // untouched fails the test. It must therefore be written for false too, and for empty
        // text.
        bool archived = !c.archived;
        ASSERT_TRUE(canonicalStored(c.stored, 1, &archived).ok()) << c.stored;
        EXPECT_EQ(archived, c.archived) << c.stored;
    }
}

TEST(GetID64, ReadsOnlyIntegers) {
    // A Value holding a double is cut towards zero, so 3.9 gives 3 and -3.9 gives -3. A number
    // literal must be spelled as an integer within range: 5.0 and 5e0 are refused although they
    // equal 5, and 9223372036854775808 is one above the largest int64_t. A refusal also sets the
    // id to 0.
    struct Case {
        Value v;
        int64_t id;
        bool ok;
    } cases[] = {
        {Value(int64_t{42}), 42, true},
        {Value(3.9), 3, true},
        {Value(-3.9), -3, true},
        {Value(Literal{"17"}), 17, true},
        {Value(Literal{"-5"}), -5, true},
        {Value(Literal{"9223372036854775807"}), INT64_MAX, true},
        {Value(Literal{"9223372036854775808"}), 0, false},
        {Value(Literal{"5.0"}), 0, false},
        {Value(Literal{"5e0"}), 0, false},
        {Value("5"), 0, false},
        {Value(true), 0, false},
        {Value(nullptr), 0, false},
        {Value(Array{}), 0, false},
        {Value(Object{}), 0, false},
    };
    for (const Case& c : cases) {
        auto [id, ok] = getID64(c.v);
        EXPECT_EQ(ok, c.ok) << toText(c.v);
        EXPECT_EQ(id, c.id) << toText(c.v);
    }
    // A missing key is reported in the same way as a value of the wrong kind.
    EXPECT_FALSE(getID64(Object{}, "id").second);
}

}  // namespace
}  // namespace qm::json

namespace qm::json {
namespace {

// Reference for reading a stored document: the tree path, written out.
Value floatsOnly(const Value& v) {
    // std::stod throws when a number lies outside the range of double, so texts given to this
    // reference must keep to numbers that fit. -0 keeps its sign, which the writer shows.
    if (v.is<Literal>()) return Value(std::stod(v.as<Literal>().text));
    if (v.is<Array>()) {
        Array a;
        for (const Value& e : v.as<Array>()) a.push_back(floatsOnly(e));
        return a;
    }
    if (v.is<Object>()) {
        Object o;
        for (const auto& [k, e] : v.as<Object>()) o.emplace(k, floatsOnly(e));
        return o;
    }
    // Strings, booleans and null hold no numbers and come back unchanged. Only number literals are
    // converted, at any depth through the two branches above.
    return v;
}

// Random stored texts: the shapes this program writes, and the ones it may
// meet in a file written by anything else.
class TextGen {
public:
    // The seed fixes the whole document, so a failure can be repeated from its seed alone. Each
    // draw advances the state, so adding or reordering calls to next changes the texts that
    // follow.
    explicit TextGen(unsigned seed) : state_(seed) {}
    std::string document() { return object(0, true); }

private:
    unsigned next(unsigned n) {
        // A linear congruential step that relies on unsigned wraparound. The low eight bits are
        // dropped because in such a generator they repeat after few steps. From seed 1 the state
        // becomes 1103527590, shifted 4310654, and modulo 7 that gives 5, so the first document
        // draws five keys. n must not be zero.
        state_ = state_ * 1103515245u + 12345u;
        return (state_ >> 8) % n;
    }
    std::string key() {
        // The list includes the two keys treated specially, digit keys whose byte order puts "12"
        // before "7", a key holding characters that get escaped, and one outside ASCII.
        static const char* keys[] = {"a", "b", "id", "archived", "name", "data", "7", "12", "zz", "<k>", "é"};
        return keys[next(std::size(keys))];
    }
    std::string string() {
        // Three-byte forms, valid and not, so that both paths meet them
        // inside documents.
        static const char* parts[] = {"plain",
                                      "中文",
                                      "\\u4e2d",
                                      "<&>",
                                      "\\n",
                                      "\\\"",
                                      "\\\\",
                                      "\xE2\x80\xA8",
                                      "\\t",
                                      "\\u001f",
                                      "\\u003c",
                                      "\\u2029",
                                      "\\/",
                                      "\\u0041",
                                      "\\u001F",
                                      "\xFF",
                                      "\\ud83d\\ude00",
                                      "\xF0\x9F\x98\x80",
                                      " ",
                                      "\\u0001",
                                      "\xEF\xBC\x8C",
                                      "\xEE\x80\x80",
                                      "\xEF\xBF\xBF",
                                      "\xE1\x80",
                                      "\xE1\xC0\x80",
                                      "\xEC\x80\x41",
                                      "\xED\xA0\x80",
                                      "\xE0\x80\x80"};
        std::string s = "\"";
        // Parts are joined whole, so an escape is never split and the string stays closed. Up to
        // three are drawn; none gives an empty string.
        for (unsigned i = next(4); i > 0; --i) s += parts[next(std::size(parts))];
        return s + "\"";
    }
    std::string number() {
        static const char* nums[] = {"0",
                                     "-0",
                                     "7",
                                     "-12",
                                     "1765432100123",
                                     "1.50",
                                     "1e2",
                                     "-2.5E-8",
                                     "1e21",
                                     "123456789012345678",
                                     "0.1",
                                     "999999999999999"};
        return nums[next(std::size(nums))];
    }
    std::string value(int depth) {
        // Past depth 4 only the first five cases can be drawn, all of them without children, which
        // is what ends the recursion.
        switch (depth > 4 ? next(5) : next(7)) {
            case 0: return string();
            case 1: return number();
            case 2: return next(2) ? "true" : "false";
            case 3: return "null";
            case 4: return string();
            case 5: return object(depth + 1, false);
            default: {
                std::string s = "[";
                for (unsigned i = next(4); i > 0; --i) s += value(depth + 1) + (i > 1 ? "," : "");
                return s + "]";
            }
        }
    }
    std::string object(int depth, bool top) {
        std::vector<std::string> keys;
        for (unsigned i = next(top ? 7 : 4); i > 0; --i) keys.push_back(key());
        // Three draws in four take this branch. The rest keep their drawn order and may repeat a
        // key, which sends them through sorting and duplicate handling.
        if (next(4)) {  // mostly sorted and unique, as this program writes them
            std::sort(keys.begin(), keys.end());
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        }
        // One object in eight starts with white space and has a line break after the brace, so the
        // spacing differs from canonical text.
        std::string s = next(8) ? "{" : " {\n";
        for (size_t i = 0; i < keys.size(); ++i) s += (i ? "," : "") + ("\"" + keys[i] + "\":") + value(depth);
        return s + "}";
    }
    unsigned state_;
};

TEST(StoredDocuments, AgreeWithTheTreePathOnRandomTexts) {
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        const std::string text = TextGen(seed).document();
        auto tree = parseAll(text);
        auto raw = canonicalStored(text, 42);
        // Both readers must accept or refuse the same texts. The tree is used only after this
        // check, and its top value is an object because document() produces nothing else.
        ASSERT_EQ(raw.ok(), tree.ok()) << text;
        if (!raw.ok()) continue;
        Object expected = floatsOnly(*tree).as<Object>();
        const auto archived = expected.find("archived");
        // The flag is worked out from the tree before the id is inserted, so the iterator isn't
        // used after the object changes. Comparing with Value(true) excludes strings, numbers and
        // null.
        const bool wantArchived = archived != expected.end() && archived->second == Value(true);
        expected.insert_or_assign("id", Value(int64_t{42}));
        bool gotArchived = !wantArchived;
        ASSERT_TRUE(canonicalStored(text, 42, &gotArchived).ok());
        EXPECT_EQ(raw->text, toText(Value(expected))) << text;
        EXPECT_EQ(gotArchived, wantArchived) << text;
    }
}

// The general path's answer for a stored text: read whole, numbers as
// floats, the id set, written out.
std::string treeAnswer(const std::string& text, int64_t id) {
    auto tree = parseAll(text);
    // The marker isn't valid JSON, so it can't equal the text of a document that was read. Callers
    // must pass an object at the top level, as the next step takes it as one.
    if (!tree) return "(error)";
    Object doc = floatsOnly(*tree).as<Object>();
    doc.insert_or_assign("id", Value(id));
    return toText(Value(doc));
}

// Strings holding escapes: those in the writer's own spelling are read back
// as they stand, any other spelling of the same characters comes back in the
// writer's spelling, whatever their place in the document.
TEST(StoredDocuments, EscapesReadBackAsTheWriterSpellsThem) {
    struct Case {
        const char* escape;
        bool written;  // writeString spells the character so
    } cases[] = {
        {R"(\")", true},      {R"(\\)", true},
        {R"(\n)", true},      {R"(\r)", true},
        {R"(\t)", true},      {R"(\u0000)", true},
        {R"(\u0001)", true},  {R"(\u0008)", true},
        {R"(\u000b)", true},  {R"(\u000c)", true},
        {R"(\u001f)", true},  {R"(\u0026)", true},
        {R"(\u003c)", true},  {R"(\u003e)", true},
        {R"(\u2028)", true},  {R"(\u2029)", true},
        {R"(\/)", false},     {R"(\b)", false},
        {R"(\f)", false},     {R"(\u000a)", false},
        {R"(\u000A)", false}, {R"(\u0009)", false},
        {R"(\u000d)", false}, {R"(\u0022)", false},
        {R"(\u005c)", false}, {R"(\u001F)", false},
        {R"(\u000B)", false}, {R"(\u003C)", false},
        {R"(\u0041)", false}, {R"(\u0020)", false},
        {R"(\u007f)", false}, {R"(\u0080)", false},
        {R"(\u00e9)", false}, {R"(\u4e2d)", false},
        {R"(\u202a)", false}, {R"(\u2027)", false},
        {R"(\u202A)", false}, {R"(\ud83d\ude00)", false},
        {R"(\u0100)", false}, {R"(\u1028)", false},
    };
    for (const Case& c : cases) {
        const std::string e = c.escape;
        // The table itself is checked against the writer.
        auto alone = parseAll("\"" + e + "\"");
        ASSERT_TRUE(alone.ok()) << e;
        // The escape is read and written on its own, and its spelling must survive exactly when
        // the table says so. A wrong entry is thus caught here, before the documents are tried.
        EXPECT_EQ(toText(*alone) == "\"" + e + "\"", c.written) << e;

        // Documents with the escape at each '@'.
        const auto withEscape = [&e](std::string doc) {
            // The search resumes after the text just inserted, so every marker is replaced once,
            // including two that stand side by side.
            for (size_t at = doc.find('@'); at != std::string::npos; at = doc.find('@', at + e.size()))
                doc.replace(at, 1, e);
            return doc;
        };
        const std::string docs[] = {
            withEscape(R"({"s":"@"})"),
            withEscape(R"({"s":"a@b"})"),
            withEscape(R"({"s":"@@中@"})"),
            withEscape(R"({"a":["x@",{"k":"@"}],"id":3,"z":"@y"})"),
            withEscape(R"({"archived":true,"n":1,"t":"@"})"),
            withEscape(R"({"a":"@","b":"\u0041"})"),  // a later string not in written form
        };
        for (const std::string& doc : docs) {
            bool archived = false;
            auto raw = canonicalStored(doc, 7, &archived);
            ASSERT_TRUE(raw.ok()) << doc << ": " << raw.message();
            EXPECT_EQ(raw->text, treeAnswer(doc, 7)) << doc;
            // A plain text search is enough to find the expected flag, since one document has the
            // key, at its top level and without spaces.
            EXPECT_EQ(archived, doc.find("\"archived\":true") != std::string::npos) << doc;
        }
    }
}

TEST(StoredDocuments, EscapedKeysAndCutEscapes) {
    // Keys with escapes are ordered by what they hold, not by their spelling.
    for (const char* doc : {R"({"a\"":1,"a!":2})", R"({"a\n":1,"a":2})", R"({"\u003c":1,"<":2,"id":0})",
                            R"({"a":{"k\\":1,"k":2},"b":"\n"})"}) {
        // In the third text the two keys are spellings of the same character, so they count as one
        // and the later value, 2, remains. In the others a key such as "a" must come before the
        // longer "a" followed by a line feed.
        auto raw = canonicalStored(doc, 7);
        ASSERT_TRUE(raw.ok()) << doc << ": " << raw.message();
        EXPECT_EQ(raw->text, treeAnswer(doc, 7)) << doc;
    }
    // An escape cut short, at the end of the text or of the string, is an error.
    for (const char* doc : {R"({"s":"a\)", R"({"s":"\u00)", R"({"s":"\u2028)", R"({"s":"\n)", R"({"s":"x\"})",
                            R"({"s":"\u00"})", R"({"s":"\u2"})", R"({"s":"\u003"})", R"({"s":"\x41"})", R"({"s":"\)"}) {
        // The cases differ in what cuts the escape: the end of the text, the closing quote
        // standing where a hex digit belongs, or an escaped quote that leaves the string open. \x
        // is refused because JSON has no such escape.
        EXPECT_FALSE(canonicalStored(doc, 7).ok()) << doc;
    }
}

}  // namespace
}  // namespace qm::json
