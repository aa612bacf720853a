// libFuzzer target over the JSON reader and the stored text form: whatever
// the input, nothing crashes or leaks, and a value read and written once
// reads and writes back to the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "documents.h"
#include "json.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b) {
    std::fprintf(stderr, "%s\n  first:  %.*s\n  second: %.*s\n", what, static_cast<int>(a.size()), a.data(),
                 static_cast<int>(b.size()), b.data());
    std::abort();
}

// A stored text read back twice gives the same text.
void storedStable(std::string_view text) {
    auto once = qm::json::canonicalStored(text, 3);
    if (!once) return;
    if (!qm::json::parseAll(once->text)) fail("stored form is not JSON", text, once->text);
    auto twice = qm::json::canonicalStored(once->text, 3);
    if (!twice) fail("stored form does not read back", once->text, twice.message());
    if (twice->text != once->text) fail("stored form changes when read back", once->text, twice->text);

    // The read path that builds response arrays agrees with it.
    qm::Documents docs;
    bool archived = false;
    if (!docs.append(text, 3, &archived)) fail("Documents::append refused a readable stored text", text, "");
    if (docs[0].text != once->text) fail("Documents::append differs from canonicalStored", once->text, docs[0].text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The in-place reader of request bodies reads what the plain one reads.
    auto v = qm::json::parseFirst(input);
    std::string copy(input);
    auto inPlace = qm::json::parseFirstInPlace(copy);
    if (static_cast<bool>(v) != static_cast<bool>(inPlace)) fail("the in-place reader disagrees", input, "");
    if (v && qm::json::toText(*v) != qm::json::toText(*inPlace))
        fail("the in-place reader reads another value", qm::json::toText(*v), qm::json::toText(*inPlace));
    if (!v && v.message() != inPlace.message())
        fail("the in-place reader fails otherwise", v.message(), inPlace.message());

    // As a request body: parse, write, parse, write.
    if (v) {
        const std::string once = qm::json::toText(*v);
        auto again = qm::json::parseAll(once);
        if (!again) fail("written text does not parse", once, again.message());
        const std::string twice = qm::json::toText(*again);
        if (twice != once) fail("text changes when read back", once, twice);
        if (v->is<qm::json::Object>()) storedStable(once);
    }
    // As a stored text, whatever it holds.
    storedStable(input);
    return 0;
}
