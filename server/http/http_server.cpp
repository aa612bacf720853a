#include "http_server.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ascii.h"
#include "mux.h"
#include "response.h"

namespace qm::http {

namespace {

// An idle keep-alive connection holds its task until this many seconds pass
// without a request; it is also how long stop() may wait for one.
constexpr time_t keepAliveSeconds = 2;
constexpr size_t keepAliveRequests = 1000;
// Connections served at once; beyond it new ones wait for a free task.
constexpr size_t maxTasks = 256;

// The library's own pool has a fixed number of threads, and an idle
// keep-alive connection occupies one until it times out: a few browser tabs
// could then stall every new request. This pool starts a thread whenever no
// idle one is left, up to maxTasks, and keeps it for later connections.
class GrowingPool final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(fn));
        if (jobs_.size() > idle_ && threads_.size() < maxTasks) {
            ++idle_;  // the new thread counts as idle until it takes a job
            threads_.emplace_back([this] { work(); });
        } else {
            wake_.notify_one();
        }
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            --idle_;
            lock.unlock();
            job();
            lock.lock();
            ++idle_;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool stopping_ = false;
};

// Methods whose body the library reads before the route handlers run; the
// checks must come after that read, or an unread body of a rejected request
// would be parsed as the next request on the connection.
bool carriesBody(const std::string& method) {
    return method == "POST" || method == "PUT" || method == "DELETE" || method == "PATCH";
}

// What the library would otherwise do on its own, taken back before the body
// is read or any handler runs. The request object is the library's own
// non-const one, handed to us as const.
//   - It parses Range into req.ranges and cuts every answer to it; only the
//     file handler honours ranges, reading the header itself.
//   - It compresses text answers for any Accept-Encoding; nothing here is
//     compressed.
//   - It reads a body without Content-Length until the connection closes
//     (a client waiting for the answer stalls until the read time-out);
//     HTTP/1.1 says such a request has no body.
//   - It splits multipart/form-data bodies and decodes Content-Encoding; the
//     routes read the body as sent, whatever its declared type.
void prepareRequest(const httplib::Request& req) {
    auto& writable = const_cast<httplib::Request&>(req);
    writable.ranges.clear();
    writable.headers.erase("Accept-Encoding");
    if (!carriesBody(req.method)) return;
    writable.headers.erase("Content-Type");
    writable.headers.erase("Content-Encoding");
    // A DELETE without Content-Length would otherwise not be read at all,
    // even when chunked: the library reads a DELETE's body only when the
    // header is there, and a chunked body goes by its chunks whatever the
    // header says.
    if (!req.has_header("Content-Length")) writable.set_header("Content-Length", "0");
}

// Bodies beyond this are refused with 413. No document the page writes comes
// near it. A body is held several times over while it is decoded, stored and
// answered (a few times its size for long texts, tens of times for a body of
// many tiny values), so the limit is what bounds one request's memory.
constexpr size_t maxBodyBytes = size_t{16} << 20;
const std::string tooLargeMessage = "request body too large: the limit is 16 MB";

std::string reasonOf(int status) {
    switch (status) {
        case 400: return "bad request";
        case 404: return "404 page not found";
        case 414: return "request target too long";
        case 416: return "range not satisfiable";
        default: return "error " + std::to_string(status);
    }
}

bool chunked(const httplib::Request& req) {
    return ascii::equalFold(req.get_header_value("Transfer-Encoding"), "chunked");
}

// Content-Length (which prepareRequest gives every request with a body
// method) is one run of at most 19 decimal digits, given once.
bool validLength(const httplib::Request& req) {
    if (req.get_header_value_count("Content-Length") != 1) return false;
    const std::string text = req.get_header_value("Content-Length");
    if (text.empty() || text.size() > 19) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The declared length of a body that is not chunked; 0 when none is declared.
uint64_t declaredLength(const httplib::Request& req) {
    if (chunked(req) || !validLength(req)) return 0;
    return std::stoull(req.get_header_value("Content-Length"));
}

bool declaredTooLarge(const httplib::Request& req) { return declaredLength(req) > maxBodyBytes; }

// Answers with writeErr's error and closes the connection after it: the
// body (or what is left of it) stays unread, and the next request of the
// connection would otherwise be parsed out of it. The library closes a
// connection whose answer fails to be written out, so the body goes through
// a content provider that reports failure once every byte is written.
void refuse(const httplib::Request& req, httplib::Response& res, int status, const std::string& message) {
    writeErr(res, status, message);
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    res.headers.erase("Content-Type");
    res.set_content_provider(body->size(), "text/plain; charset=utf-8",
                             [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                 sink.write(body->data() + offset, length);
                                 return false;
                             });
    auto& writable = const_cast<httplib::Request&>(req);
    writable.headers.erase("Connection");
    writable.set_header("Connection", "close");
}

void setSocketOptions(socket_t sock) {
#ifdef _WIN32
    // On Windows SO_REUSEADDR would let another socket take over a bound
    // port; exclusive use keeps a second instance off the port we hold.
    BOOL yes = TRUE;
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
    // SO_REUSEADDR only, for a restart while old connections linger in
    // TIME_WAIT. The library's default adds SO_REUSEPORT, with which a second
    // instance could bind the very port this one listens on.
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

}  // namespace

HttpServer::HttpServer(const Mux& mux) : mux_(mux), server_(std::make_unique<httplib::Server>()) {
    server_->new_task_queue = [] { return new GrowingPool(); };
    server_->set_keep_alive_timeout(keepAliveSeconds);
    server_->set_keep_alive_max_count(keepAliveRequests);
    // Headers and body go out in two writes; without this a small answer can
    // wait for the client's delayed ACK.
    server_->set_tcp_nodelay(true);
    // The library's own refusals (a request head it cannot parse, a target
    // too long, a Range it cannot read) come without a body; they get the
    // plain-text form of every other error. "Handled" makes the library set
    // the new body's length; Range and Accept-Encoding are dropped first (as
    // prepareRequest does for the requests it sees) so that the message is
    // neither cut nor compressed.
    server_->set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
            if (!res.body.empty() || res.content_provider_) return httplib::Server::HandlerResponse::Unhandled;
            auto& writable = const_cast<httplib::Request&>(req);
            writable.ranges.clear();
            writable.headers.erase("Accept-Encoding");
            writeErr(res, res.status, reasonOf(res.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
    // A client that asks before sending its body learns of a body too large
    // before it sends a byte of it.
    server_->set_expect_100_continue_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!declaredTooLarge(req)) return 100;
        refuse(req, res, 413, tooLargeMessage);
        // This answer is written without the step that gives a content
        // provider its length.
        res.set_header("Content-Length", std::to_string(res.content_length_));
        return 413;
    });
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        prepareRequest(req);
        if (!carriesBody(req.method)) {
            dispatch(req, res);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!validLength(req)) {
            refuse(req, res, 400, "invalid Content-Length");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (declaredTooLarge(req)) {
            refuse(req, res, 413, tooLargeMessage);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The body is read here, piece by piece, so that a chunked body is
    // stopped as soon as it passes the limit rather than once it is whole.
    auto withBody = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        std::string body;
        body.reserve(declaredLength(req));
        bool tooLarge = false;
        bool whole = reader([&](const char* data, size_t n) {
            if (n > maxBodyBytes - body.size()) {
                tooLarge = true;
                return false;
            }
            body.append(data, n);
            return true;
        });
        if (tooLarge) return refuse(req, res, 413, tooLargeMessage);
        if (!whole) return refuse(req, res, 400, "the request body could not be read");
        const_cast<httplib::Request&>(req).body = std::move(body);
        dispatch(req, res);
    };
    server_->Post(".*", withBody);
    server_->Put(".*", withBody);
    server_->Delete(".*", withBody);
    server_->Patch(".*", withBody);
}

HttpServer::~HttpServer() = default;

Result<int> HttpServer::listenOnFirstFree(int first, int last) {
    socket_t listener = INVALID_SOCKET;
    server_->set_socket_options([&listener](socket_t sock) {
        setSocketOptions(sock);
        listener = sock;
    });
    for (int port = first; port <= last && !port_; ++port) {
        if (!server_->bind_to_port("127.0.0.1", port)) continue;
#ifndef _WIN32
        // The library listens with a backlog of 5, too few for a browser
        // opening its connections at once; Linux lets listen() raise it. (The
        // Windows build sets CPPHTTPLIB_LISTEN_BACKLOG instead.)
        ::listen(listener, SOMAXCONN);
#endif
        port_ = port;
    }
    server_->set_socket_options(setSocketOptions);  // `listener` goes out of scope
    if (port_) return port_;
    return Error{"no free port from " + std::to_string(first) + " to " + std::to_string(last)};
}

Status HttpServer::serve() {
    bool ok = server_->listen_after_bind();
    serveEnded_ = true;
    if (!ok) return Error{"the listening socket stopped accepting connections"};
    return Status::Ok();
}

void HttpServer::stop() {
    // serve() may not have started listening yet; stopping before that would
    // be lost, so wait until it has (or has already ended).
    while (!server_->is_running() && !serveEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->stop();
}

void HttpServer::dispatch(const httplib::Request& req, httplib::Response& res) const {
    const std::string port = std::to_string(port_);
    const std::string host = req.get_header_value("Host");
    if (!ascii::equalFold(host, "127.0.0.1:" + port) && !ascii::equalFold(host, "localhost:" + port)) {
        return writeErr(res, 403, "forbidden: the Host header must be 127.0.0.1:" + port + " or localhost:" + port);
    }
    if (carriesBody(req.method)) {
        const std::string origin = req.get_header_value("Origin");
        const std::string site = req.get_header_value("Sec-Fetch-Site");
        bool ownOrigin = origin.empty() || origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
        if (!ownOrigin || site == "cross-site" || site == "same-site") {
            return writeErr(res, 403, "forbidden: cross-origin request");
        }
    }
    mux_.serve(req, res);
}

}  // namespace qm::http
