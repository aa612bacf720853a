// The steps that the routes and the file handler share: reading a request's
// JSON body or an integer, and writing an answer or an error.
//
// Error bodies are the message and one line feed, as plain text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents.h"
#include "httplib_fwd.h"
#include "json.h"
#include "result.h"

namespace qm::http {

// Status 200, Content-Type "application/json; charset=utf-8",
// X-Content-Type-Options "nosniff", the text form of the value and one line
// feed.
void writeJSON(httplib::Response& res, const json::Value& value);
// The same for documents already in the text form: a JSON array of them
// (their buffer becomes the body), or one document.
void writeJSON(httplib::Response& res, Documents docs);
void writeJSON(httplib::Response& res, const json::Raw& doc);

// Status 200 and the acknowledgement {"ok":true}, as writeJSON writes it.
void writeAck(httplib::Response& res);

// `status`, Content-Type "text/plain; charset=utf-8", X-Content-Type-Options
// "nosniff", and the message with one line feed as the whole body (any length
// set before is replaced by the one of this body).
void writeErr(httplib::Response& res, int status, const std::string& message);

// How a route answers a failure. The document, search and views routes
// answer every failure past reading the request with 500 and the message,
// a missing row included ("sql: no rows in result set"): the page and any
// other client of the first version rely on those answers. Routes added
// since answer with the status of the error's kind.
enum class Statuses { byKind, all500 };

// The one place where an error's kind becomes an HTTP status: by kind,
// badInput 400, notFound 404, conflict 409, gone 410, busy 503, every other
// kind 500; with all500, 500.
int httpStatus(ErrorKind kind, Statuses statuses = Statuses::byKind);
// writeErr with the status of the error.
void writeError(httplib::Response& res, const Error& e, Statuses statuses = Statuses::byKind);

// A failed result is written with writeError and `statuses`, a value with
// writeJSON.
template <class T>
void writeAny(httplib::Response& res, Result<T>&& result, Statuses statuses = Statuses::all500) {
    if (!result) {
        writeError(res, result.error(), statuses);
    } else {
        writeJSON(res, std::move(*result));
    }
}

// Reads the first JSON value of the request body, numbers kept as their
// literal text; text after it is not read. Fails with the reader's message
// ("EOF" for an empty body) or when the value is of another kind: an object
// for `target` below; an array of objects, or null for none, for `batch`
// (json::takeObjects). The request's body is emptied once it is read.
Status decodeBody(const httplib::Request& req, json::Object& target);
Status decodeBody(const httplib::Request& req, std::vector<json::Object>& batch);

// A base-10 signed 64-bit integer: optional `+` or `-`, then digits only
// (leading zeros allowed). Anything else, including "", is an error (of kind
// badInput, as are decodeBody's) that names the text.
Result<int64_t> parseInt64(std::string_view text);

}  // namespace qm::http
