// The REST routes over the store, and the response steps every route and the
// file handler share.
//
// Status codes: 200 for every success; 400 for a body that cannot be decoded
// and for a path id or a required `listId` that is not an integer; 500 for
// every store error and for a `listId` filter that is not an integer. Error
// bodies are the message and one line feed, as plain text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json.h"
#include "result.h"
#include "store.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace qm::http {

class Mux;

// Puts the 24 routes under /api/ on `mux`. `store` must outlive the mux.
void registerAPI(Mux& mux, Store& store);

// Status 200, Content-Type "application/json; charset=utf-8", the text form
// of the value and one line feed.
void writeJSON(httplib::Response& res, const json::Value& value);
// The same for documents already in the text form: a JSON array of them
// (their buffer becomes the body), or one document.
void writeJSON(httplib::Response& res, Documents docs);
void writeJSON(httplib::Response& res, const json::Raw& doc);

// `status`, Content-Type "text/plain; charset=utf-8", X-Content-Type-Options
// "nosniff", and the message with one line feed as the whole body (any length
// set before is replaced by the one of this body).
void writeErr(httplib::Response& res, int status, const std::string& message);

// Reads the first JSON value of the request body, numbers kept as their
// literal text; text after it is not read. Fails with the reader's message
// ("EOF" for an empty body) or when the value is of another kind: an object
// for `target` below; an array of objects, or null for none, for `batch`. A
// null element of the array reads as an empty object.
Status decodeBody(const httplib::Request& req, Document& target);
Status decodeBody(const httplib::Request& req, std::vector<Document>& batch);

// A failed result is written with writeErr and status 500, a value with
// writeJSON.
template <class T>
void writeAny(httplib::Response& res, Result<T>&& result) {
    if (!result) {
        writeErr(res, 500, result.message());
    } else {
        writeJSON(res, std::move(*result));
    }
}

// A base-10 signed 64-bit integer: optional `+` or `-`, then digits only
// (leading zeros allowed). Anything else, including "", is an error that
// names the text.
Result<int64_t> parseInt64(std::string_view text);

}  // namespace qm::http
