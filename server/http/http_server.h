// Serves a multiplexer over HTTP/1.1 on the loopback address, with cpp-httplib
// underneath: each connection runs on a task of its own, its requests are
// answered in the order they came (also when sent back to back without
// waiting), and every request that the library can parse reaches the
// multiplexer (methods that the library does not know get its own 400). A
// request's line and headers must arrive within 10 seconds of their first
// byte, or the connection is closed.
//
// Before the multiplexer, and before a byte of any body is read, two checks
// for a server without login that any web page could otherwise reach through
// the user's browser:
//   - 400 for a request with more than one Host header; 403 unless the Host
//     header is 127.0.0.1:<port> or localhost:<port> (a page on a rebound
//     DNS name has another Host);
//   - 403 for a request of any method whose Origin is not this server's
//     own, or whose Sec-Fetch-Site is "cross-site" or "same-site" (another
//     localhost port is the same site), except a top-level navigation to the
//     page itself (GET or HEAD of "/" with Sec-Fetch-Mode "navigate",
//     Sec-Fetch-Dest "document" and no Origin): a link or a bookmark from
//     elsewhere still opens Quillmark. Requests without these headers
//     (curl, scripts, browsers without Fetch Metadata) pass.
// No Access-Control-Allow-* header is ever sent. A body is at most 16 MB
// (413 beyond, by its declared length before it is read, or as soon as
// chunks pass it), and bodies are read and handled in turn: at most 16 MB of
// bodies over 1 MB (chunked ones count as 16 MB) and 1 MB of smaller ones at
// once, the others waiting in the order they came. A refused body is never
// read, and the connection closes after its answer.
//
// Byte ranges and compression are left to the handlers: the library would
// otherwise cut any response to a Range header and compress text for any
// Accept-Encoding.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "httplib_fwd.h"
#include "result.h"

namespace qm::http {

class Mux;

class HttpServer {
public:
    explicit HttpServer(const Mux& mux);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds 127.0.0.1 at the first port of [first, last] that no other socket
    // holds and gives it; an error when none is free. Call once.
    Result<int> listenOnFirstFree(int first, int last);

    // Accepts and answers requests until stop(); an error when the listener
    // fails. Call once, after a successful listenOnFirstFree.
    Status serve();

    // Closes the listener; serve() then returns once the open connections
    // have ended, which an idle keep-alive connection does within the
    // keep-alive time-out. Call after serve() has been started.
    void stop();

private:
    // The steps of construction: connections and their tasks; the library's
    // own refusals in the plain-text form; the checks made on a request's
    // head; the routes that read a body.
    void setUpConnections();
    void answerRefusalsAsText();
    void checkBeforeTheBody();
    void readBodiesInTurn();

    // Reads the body in its turn and within the limit, then serves the request.
    void serveWithBody(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) const;
    // The 403 message for a request that the checks above refuse; "" when it
    // passes.
    std::string forbidden(const httplib::Request& req) const;

    // The library's server with a connection loop of our own.
    class Loopback;

    const Mux& mux_;
    std::unique_ptr<Loopback> server_;
    int port_ = 0;
    std::atomic<bool> serveEnded_{false};
};

}  // namespace qm::http
