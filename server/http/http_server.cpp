#include "http_server.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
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
    if (!req.has_header("Content-Length") && !ascii::equalFold(req.get_header_value("Transfer-Encoding"), "chunked")) {
        writable.set_header("Content-Length", "0");
    }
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
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        prepareRequest(req);
        if (carriesBody(req.method)) return httplib::Server::HandlerResponse::Unhandled;
        dispatch(req, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    auto afterBody = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
    server_->Post(".*", afterBody);
    server_->Put(".*", afterBody);
    server_->Delete(".*", afterBody);
    server_->Patch(".*", afterBody);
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
