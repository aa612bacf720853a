#include "response.h"

#include <cstdio>

#include <httplib.h>

#include <charconv>
#include <memory>

namespace qm::http {

namespace {

// Larger buffers of read results are lent to the response rather than given
// to it (reserved room counts: the buffer is what is kept for later reads).
constexpr size_t kLendFrom = 1 << 20;

// A JSON answer is never read as another type, whatever a browser would
// guess from its bytes.
void setJSONHeaders(httplib::Response& res) {
    res.status = 200;
    if (!res.has_header("X-Content-Type-Options")) res.set_header("X-Content-Type-Options", "nosniff");
}

void writeBody(httplib::Response& res, std::string body) {
    setJSONHeaders(res);
    res.set_header("Content-Type", "application/json; charset=utf-8");
    res.body = std::move(body);
}

}  // namespace

void writeJSON(httplib::Response& res, const json::Value& value) {
    std::string body = json::toText(value);
    body += '\n';
    writeBody(res, std::move(body));
}

void writeJSON(httplib::Response& res, Documents docs) {
    if (!docs.skipped().empty()) {
        // The answer holds every other document; the left-out rows are named
        // beside it, for whoever looks at the answer or the server's output.
        std::string rows;
        for (const std::string& row : docs.skipped()) rows += (rows.empty() ? "" : ", ") + row;
        res.set_header("X-Skipped-Rows", rows);
        std::fprintf(stderr, "跳过了无法读取的行: %s\n", rows.c_str());
    }
    auto body = std::make_shared<std::string>(docs.takeArrayText());
    *body += '\n';
    if (body->capacity() < kLendFrom) return writeBody(res, std::move(*body));
    // Sent from our buffer, which goes back to the store's reads afterwards.
    setJSONHeaders(res);
    res.set_content_provider(
        body->size(), "application/json; charset=utf-8",
        [body](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(body->data() + offset, length);
        },
        [body](bool) { Documents::recycle(std::move(*body)); });
}

void writeJSON(httplib::Response& res, const json::Raw& doc) { writeBody(res, doc.text + '\n'); }

void writeAck(httplib::Response& res) { writeBody(res, "{\"ok\":true}\n"); }

int httpStatus(ErrorKind kind, Statuses statuses) {
    if (statuses == Statuses::all500) return 500;
    switch (kind) {
        case ErrorKind::badInput: return 400;
        case ErrorKind::notFound: return 404;
        case ErrorKind::conflict: return 409;
        case ErrorKind::gone: return 410;
        case ErrorKind::busy: return 503;
        case ErrorKind::damaged:
        case ErrorKind::internal: return 500;
    }
    return 500;
}

void writeError(httplib::Response& res, const Error& e, Statuses statuses) {
    writeErr(res, httpStatus(e.kind, statuses), e.message);
}

void writeErr(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.headers.erase("Content-Length");
    res.headers.erase("Content-Type");
    res.set_header("Content-Type", "text/plain; charset=utf-8");
    if (!res.has_header("X-Content-Type-Options")) res.set_header("X-Content-Type-Options", "nosniff");
    res.body = message + '\n';
}

namespace {

// The first value of the body. The body is let go of once it is read, so a
// large one is not held beside the documents made of it while they are
// stored and answered; nothing reads it after this. The request is the
// library's own non-const object.
Result<json::Value> takeFirstValue(const httplib::Request& req) {
    std::string& body = const_cast<httplib::Request&>(req).body;
    Result<json::Value> v = json::parseFirstInPlace(body);
    std::string().swap(body);
    return v;
}

}  // namespace

Status decodeBody(const httplib::Request& req, json::Object& target) {
    Result<json::Value> v = takeFirstValue(req);
    if (!v) return Error{v.message(), ErrorKind::badInput};
    if (!v->is<json::Object>()) return Error{json::wrongKind(*v, "an object").message, ErrorKind::badInput};
    target = std::move(v->as<json::Object>());
    return Status::Ok();
}

Status decodeBody(const httplib::Request& req, std::vector<json::Object>& batch) {
    Result<json::Value> v = takeFirstValue(req);
    if (!v) return Error{v.message(), ErrorKind::badInput};
    Status s = json::takeObjects(*v, batch);
    if (!s) return Error{s.message(), ErrorKind::badInput};
    return s;
}

Result<int64_t> parseInt64(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // from_chars takes a minus sign but no plus sign; after a plus sign only
    // digits may follow.
    bool ok = !digits.empty() && (text.front() != '+' || digits.front() != '-');
    int64_t value = 0;
    if (ok) {
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
            return Error{"\"" + std::string(text) + "\" is out of the 64-bit integer range", ErrorKind::badInput};
        }
        ok = ec == std::errc() && end == digits.data() + digits.size();
    }
    if (!ok) return Error{"\"" + std::string(text) + "\" is not a base-10 integer", ErrorKind::badInput};
    return value;
}

}  // namespace qm::http
