#include "load.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "json.h"

namespace qmtest {

namespace json = qm::json;
using qm::Error;
using qm::Result;

bool soak() {
    const char* v = std::getenv("QM_SOAK");
    return v && std::strcmp(v, "1") == 0;
}

void Latencies::add(Clock::duration d) { ms_.push_back(std::chrono::duration<double, std::milli>(d).count()); }

double Latencies::mean() const {
    double sum = 0;
    for (double m : ms_) sum += m;
    return ms_.empty() ? 0 : sum / static_cast<double>(ms_.size());
}

void Latencies::merge(const Latencies& other) { ms_.insert(ms_.end(), other.ms_.begin(), other.ms_.end()); }

double Latencies::percentile(double p) {
    if (ms_.empty()) return 0;
    std::sort(ms_.begin(), ms_.end());
    size_t i = static_cast<size_t>(std::lround(p / 100.0 * static_cast<double>(ms_.size() - 1)));
    return ms_[std::min(i, ms_.size() - 1)];
}

Reply Client::call(const std::string& method, const std::string& target, const std::string& body) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!conn_) conn_ = std::make_unique<Connection>(port_);
        if (conn_->sendRaw(requestText(port_, method, target, body))) {
            Reply r = conn_->read(method == "HEAD");
            if (r.status != 0) {
                if (r.header("Connection") == "close") conn_.reset();
                return r;
            }
        }
        conn_.reset();
        // A keep-alive connection the server closed as idle fails before any
        // byte of the request is taken; anything else is no answer.
        if (attempt == 0 && method == "GET") continue;
        break;
    }
    return Reply{};
}

namespace {

// Whether `text` is one JSON value and nothing else, by the grammar the
// server's own reader uses (numbers taken as written). No tree is built: the
// load suite checks every answer, and building each one, list reads of
// hundreds of documents among them, would take as much of the machine's
// time as the server it measures.
bool wellFormedJson(const std::string& text) {
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::BaseReaderHandler<> ignore;
    rapidjson::Reader reader;
    return !reader
                .Parse<rapidjson::kParseDefaultFlags | rapidjson::kParseNumbersAsStringsFlag |
                       rapidjson::kParseIterativeFlag>(stream, ignore)
                .IsError();
}

}  // namespace

std::string malformed(const Reply& r) {
    if (r.status == 0) return "no answer";
    if (r.body.empty() || r.body.back() != '\n') return "body does not end in a line feed";
    const std::string type = r.header("Content-Type");
    if (r.status == 200) {
        if (type != "application/json; charset=utf-8") return "200 with Content-Type " + type;
        if (!wellFormedJson(r.body)) return "200 with a body that is not JSON";
        return "";
    }
    if (r.status >= 300 && r.status < 400) return r.has("Location") ? "" : "redirect without Location";
    if (type.rfind("text/plain", 0) != 0) return std::to_string(r.status) + " with Content-Type " + type;
    return "";
}

std::map<int64_t, std::string> documentsById(const std::string& arrayBody) {
    std::map<int64_t, std::string> out;
    auto v = json::parseAll(arrayBody);
    if (!v || !v->is<json::Array>()) return out;
    for (auto& e : v->as<json::Array>()) {
        if (!e.is<json::Object>()) continue;
        auto [id, ok] = json::getID64(e.as<json::Object>(), "id");
        if (ok) out[id] = json::toText(e);
    }
    return out;
}

}  // namespace qmtest
