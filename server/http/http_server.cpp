#include "http_server.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ascii.h"
#include "httplib_internals.h"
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
// A request's line and headers must be in within this time of their first
// byte. The library's read time-out counts for each read alone, so without it
// a client sending a header line every few seconds could hold a task for as
// long as it liked.
constexpr auto headDeadline = std::chrono::seconds(10);

// The library's own pool has a fixed number of threads, and an idle
// keep-alive connection occupies one until it times out: a few browser tabs
// could then stall every new request. This pool starts a thread whenever no
// idle one is left, up to maxTasks, and keeps it for later connections.
class GrowingPool final : public httplib::TaskQueue {
public:
    bool enqueue(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(fn));
        if (jobs_.size() > idle_ && threads_.size() < maxTasks) {
            ++idle_;  // the new thread counts as idle until it takes a job
            threads_.emplace_back([this] { work(); });
        } else {
            wake_.notify_one();
        }
        return true;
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

// One connection's bytes, read through one buffer for all of its requests.
// The library's own stream lives for one request and drops whatever it read
// ahead, so of several requests sent back to back only the first was
// answered. While a request head is read, each read also ends at the head's
// deadline.
class ConnectionStream final : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;

    ConnectionStream(socket_t sock, std::chrono::microseconds readTimeout, std::chrono::microseconds writeTimeout)
        : sock_(sock), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {}

    bool is_readable() const override { return buffered() || waitReadable(); }

    bool is_writable() const override {
        return lib::select_write(sock_, seconds(writeTimeout_), micros(writeTimeout_)) > 0 &&
               lib::is_socket_alive(sock_);
    }

    ssize_t read(char* ptr, size_t size) override {
        size = std::min(size, maxRead);
        if (!buffered()) {
            if (!waitReadable()) return -1;
            // Large reads (a body) go straight to the caller.
            if (size >= buffer_.size()) return lib::read_socket(sock_, ptr, size, CPPHTTPLIB_RECV_FLAGS);
            ssize_t n = lib::read_socket(sock_, buffer_.data(), buffer_.size(), CPPHTTPLIB_RECV_FLAGS);
            if (n <= 0) return n;
            begin_ = 0;
            end_ = static_cast<size_t>(n);
        }
        size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_.data() + begin_, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        return lib::send_socket(sock_, ptr, std::min(size, maxRead), CPPHTTPLIB_SEND_FLAGS);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        lib::get_remote_ip_and_port(sock_, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        lib::get_local_ip_and_port(sock_, ip, port);
    }
    socket_t socket() const override { return sock_; }

    // Bytes of the next request are already here.
    bool buffered() const { return begin_ < end_; }
    void startHead() {
        deadline_ = Clock::now() + headDeadline;
        headExpired_ = false;
    }
    void endHead() { deadline_.reset(); }
    bool headExpired() const { return headExpired_; }

private:
    // Within what recv() and send() take as one length on every platform.
    static constexpr size_t maxRead = size_t{1} << 30;

    static time_t seconds(std::chrono::microseconds d) { return static_cast<time_t>(d.count() / 1000000); }
    static time_t micros(std::chrono::microseconds d) { return static_cast<time_t>(d.count() % 1000000); }

    bool waitReadable() const {
        std::chrono::microseconds wait = readTimeout_;
        if (deadline_) {
            auto left = std::chrono::ceil<std::chrono::microseconds>(*deadline_ - Clock::now());
            if (left.count() <= 0) {
                headExpired_ = true;
                return false;
            }
            wait = std::min(wait, left);
        }
        if (lib::select_read(sock_, seconds(wait), micros(wait)) > 0) return true;
        if (deadline_ && Clock::now() >= *deadline_) headExpired_ = true;
        return false;
    }

    socket_t sock_;
    std::chrono::microseconds readTimeout_, writeTimeout_;
    std::array<char, 4096> buffer_{};
    size_t begin_ = 0, end_ = 0;
    std::optional<Clock::time_point> deadline_;
    mutable bool headExpired_ = false;
};

// Methods whose body the library reads before the route handlers run.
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
const std::string twoHostsMessage = "bad request: more than one Host header";

// Bytes of request bodies being read and handled at once, given out in the
// order asked for. A body of many tiny values takes up to about 60 times its
// size while it is decoded and stored; bounding the bytes in flight bounds
// what any mix of requests can take. Large bodies (over 1 MB, or chunked
// ones, whose size is known only at their end) share 16 MB, one near the
// limit at a time; smaller ones, every write of the page, share 1 MB of
// their own, so that they never wait behind a large one. 17 MB in flight at
// most: about 1 GB in the worst case.
class BodyLane {
public:
    explicit BodyLane(size_t capacity) : capacity_(capacity) {}

    // Blocks until `bytes` (at most the capacity) fit beside the bytes taken,
    // after every earlier caller.
    void take(size_t bytes) {
        std::unique_lock lock(mutex_);
        const uint64_t ticket = nextTicket_++;
        turn_.wait(lock, [&] { return ticket == serving_ && taken_ + bytes <= capacity_; });
        taken_ += bytes;
        ++serving_;
        turn_.notify_all();
    }

    void give(size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            taken_ -= bytes;
        }
        turn_.notify_all();
    }

private:
    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable turn_;
    size_t taken_ = 0;
    uint64_t nextTicket_ = 0, serving_ = 0;
};

constexpr size_t largeBodyFrom = size_t{1} << 20;
// The memory is the process's, so the lanes are too.
BodyLane largeBodies{maxBodyBytes};
BodyLane smallBodies{largeBodyFrom};

// A body's room in its lane, from before its first byte is read until its
// request is answered.
class BodyTurn {
public:
    explicit BodyTurn(size_t bytes)
        : lane_(bytes > largeBodyFrom ? largeBodies : smallBodies), bytes_(std::min(bytes, maxBodyBytes)) {
        if (bytes_) lane_.take(bytes_);
    }
    ~BodyTurn() {
        if (bytes_) lane_.give(bytes_);
    }
    BodyTurn(const BodyTurn&) = delete;
    BodyTurn& operator=(const BodyTurn&) = delete;

private:
    BodyLane& lane_;
    size_t bytes_;
};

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
    // Headers and body go out in two writes; without this a small answer can
    // wait for the client's delayed ACK. Accepted sockets inherit it.
    int noDelay = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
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

// The library's server, with a connection loop of its own: one
// ConnectionStream for all requests of a connection, and the deadline on
// each request head. The rest (parsing, routing, writing) is the library's.
class HttpServer::Loopback final : public httplib::Server {
public:
    // Makes 127.0.0.1:port the listening socket; false when another socket
    // holds the port. The library's own bind gives up for good after one
    // port that is taken, so the socket is made here.
    bool listenOn(int port) {
#ifdef _WIN32
        socket_t sock =
            WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT | WSA_FLAG_OVERLAPPED);
#else
        socket_t sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
#endif
        if (sock == INVALID_SOCKET) return false;
        setSocketOptions(sock);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(sock, SOMAXCONN) != 0) {
            lib::close_socket(sock);
            return false;
        }
        svr_sock_ = sock;
        return true;
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        std::string remoteAddr, localAddr;
        int remotePort = 0, localPort = 0;
        lib::get_remote_ip_and_port(sock, remoteAddr, remotePort);
        lib::get_local_ip_and_port(sock, localAddr, localPort);
        using std::chrono::microseconds, std::chrono::seconds;
        ConnectionStream stream(sock, seconds(read_timeout_sec_) + microseconds(read_timeout_usec_),
                                seconds(write_timeout_sec_) + microseconds(write_timeout_usec_));
        bool ok = true;
        for (size_t left = keep_alive_max_count_; left > 0 && ok; --left) {
            // Bytes already read are the next request: no need to wait for more.
            if (!stream.buffered() && !lib::keep_alive(svr_sock_, sock, keep_alive_timeout_sec_)) break;
            bool closed = false, bodyNotRead = false;
            stream.startHead();
            ok = process_request(
                stream, remoteAddr, remotePort, localAddr, localPort, left == 1, closed, [&](httplib::Request& req) {
                    stream.endHead();
                    // A body on a GET (or any method whose body is never read) would
                    // be parsed as the next request: answer, then close.
                    if (carriesBody(req.method)) return;
                    bool length = req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0";
                    if (!length && !req.has_header("Transfer-Encoding")) return;
                    bodyNotRead = true;
                    req.headers.erase("Connection");
                    req.set_header("Connection", "close");
                });
            stream.endHead();
            if (closed || bodyNotRead || stream.headExpired()) break;
        }
        lib::shutdown_socket(sock);
        lib::close_socket(sock);
        return ok;
    }
};

HttpServer::HttpServer(const Mux& mux) : mux_(mux), server_(std::make_unique<Loopback>()) {
    setUpConnections();
    answerRefusalsAsText();
    checkBeforeTheBody();
    readBodiesInTurn();
}

void HttpServer::setUpConnections() {
    server_->new_task_queue = [] { return new GrowingPool(); };
    server_->set_keep_alive_timeout(keepAliveSeconds);
    server_->set_keep_alive_max_count(keepAliveRequests);
}

void HttpServer::answerRefusalsAsText() {
    // The library's own refusals (a request head it cannot parse or did not
    // get in time, a target too long, a Range it cannot read) come without a
    // body; they get the plain-text form of every other error. "Handled"
    // makes the library set the new body's length; Range and Accept-Encoding
    // are dropped first (as prepareRequest does for the requests it sees) so
    // that the message is neither cut nor compressed. The connection closes
    // after it: what follows a head that could not be read, or the body of a
    // request refused before it, is no request.
    server_->set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
            if (!res.body.empty() || res.content_provider_) return httplib::Server::HandlerResponse::Unhandled;
            auto& writable = const_cast<httplib::Request&>(req);
            writable.ranges.clear();
            writable.headers.erase("Accept-Encoding");
            refuse(req, res, res.status, reasonOf(res.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
}

void HttpServer::checkBeforeTheBody() {
    // A client that asks before sending its body learns of a refusal before
    // it sends a byte of it.
    server_->set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value_count("Host") > 1) {
            refuse(req, res, 400, twoHostsMessage);
        } else if (std::string reason = forbidden(req); !reason.empty()) {
            refuse(req, res, 403, reason);
        } else if (declaredTooLarge(req)) {
            refuse(req, res, 413, tooLargeMessage);
        } else {
            return 100;
        }
        // This answer is written without the step that gives a content
        // provider its length.
        res.set_header("Content-Length", std::to_string(res.content_length_));
        return res.status;
    });
    // Every request comes here once its head is read. Those without a body
    // are answered at once; a request with one is refused here, its body
    // unread, when it is forbidden or its length is wrong or too large.
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        prepareRequest(req);
        const bool body = carriesBody(req.method);
        if (req.get_header_value_count("Host") > 1) {
            // Which of them names the server is anyone's guess.
            refuse(req, res, 400, twoHostsMessage);
        } else if (std::string reason = forbidden(req); !reason.empty()) {
            if (body) {
                refuse(req, res, 403, reason);
            } else {
                writeErr(res, 403, reason);
            }
        } else if (!body) {
            mux_.serve(req, res);
        } else if (!validLength(req)) {
            refuse(req, res, 400, "invalid Content-Length");
        } else if (declaredTooLarge(req)) {
            refuse(req, res, 413, tooLargeMessage);
        } else {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        return httplib::Server::HandlerResponse::Handled;
    });
}

void HttpServer::readBodiesInTurn() {
    auto withBody = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        serveWithBody(req, res, reader);
    };
    server_->Post(".*", withBody);
    server_->Put(".*", withBody);
    server_->Delete(".*", withBody);
    server_->Patch(".*", withBody);
}

void HttpServer::serveWithBody(const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) const {
    // A chunked body's size is known only at its end: it takes the most a
    // body may have.
    BodyTurn turn(chunked(req) ? maxBodyBytes : declaredLength(req));
    // The body is read here, piece by piece, so that a chunked body is
    // stopped as soon as it passes the limit rather than once it is whole.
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
    mux_.serve(req, res);
}

std::string HttpServer::forbidden(const httplib::Request& req) const {
    const std::string port = std::to_string(port_);
    const std::string host = req.get_header_value("Host");
    if (!ascii::equalFold(host, "127.0.0.1:" + port) && !ascii::equalFold(host, "localhost:" + port)) {
        return "forbidden: the Host header must be 127.0.0.1:" + port + " or localhost:" + port;
    }
    // Reads are refused as writes are: another site cannot see an answer,
    // but it can time one (a search that finds something takes longer) or
    // have the browser save it (the export). Only the page itself may be
    // opened from elsewhere, by a link or a bookmark.
    const std::string origin = req.get_header_value("Origin");
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    bool ownOrigin = origin.empty() || origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
    if (ownOrigin && site != "cross-site" && site != "same-site") return {};
    const bool openingThePage = (req.method == "GET" || req.method == "HEAD") && req.path == "/" && origin.empty() &&
                                req.get_header_value("Sec-Fetch-Mode") == "navigate" &&
                                req.get_header_value("Sec-Fetch-Dest") == "document";
    if (openingThePage) return {};
    return "forbidden: cross-origin request";
}

HttpServer::~HttpServer() = default;

Result<int> HttpServer::listenOnFirstFree(int first, int last) {
    for (int port = first; port <= last && !port_; ++port) {
        if (server_->listenOn(port)) port_ = port;
    }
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

}  // namespace qm::http
