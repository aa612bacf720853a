// Test harness for the real server: a copy of the built binary in a fresh
// temp folder (so its todo.db is new), started as a child process on
// loopback, and a raw HTTP/1.1 client that shows every byte of an answer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qmtest {

// A folder under /tmp, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

std::string readFile(const std::string& path);

// The built server, copied into a folder and run there.
class Server {
public:
    // Copies the binary into `dir` (unless it is already there) and starts it
    // with `args` in the folder `cwd` ("" for the test's own), the browser
    // turned off. Waits until it prints its URL or ends; port() is 0 when it
    // ended without serving.
    Server(const std::string& dir, std::vector<std::string> args = {}, const std::string& cwd = "");
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // SIGTERM, then the exit status (or -1 when it had to be killed).
    int stop();
    // SIGKILL, at once, and waits until the process is gone.
    void kill();
    // The exit status once the process ends by itself within `limit`; -1 if
    // it was still running and had to be killed.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::string stderrText() const;
    // Everything it printed on stdout until it served (or ended).
    const std::string& stdoutText() const { return stdout_; }

private:
    std::string errPath_;
    pid_t pid_ = -1;
    int port_ = 0;
    int exitStatus_ = -1;
    std::string stdout_;
};

// A server in a fresh temp folder of its own.
struct FreshServer {
    explicit FreshServer(std::vector<std::string> args = {});
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<Server> server;
    int port() const { return server->port(); }
};

struct Reply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first value of the header (names compared without case); "" if none.
    std::string header(const std::string& name) const;
    bool has(const std::string& name) const;
};

// One TCP connection to 127.0.0.1; requests on it are sent as written.
class Connection {
public:
    explicit Connection(int port);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool sendRaw(const std::string& bytes);
    // Reads one answer; `head` when it answers a HEAD request (no body).
    // status 0 when the connection closed or timed out first.
    Reply read(bool head = false);
    // True when nothing more arrives within `wait` (or the peer closed).
    bool quiet(std::chrono::milliseconds wait);
    // True when the peer closes the connection within `limit`; whatever it
    // sends before is read and dropped.
    bool closedWithin(std::chrono::milliseconds limit);

private:
    int fd_ = -1;
    std::string buffered_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// The raw request text: method, target, Host 127.0.0.1:<port> (unless
// `headers` has a Host; an empty Host value leaves the header out),
// Content-Length when there is a body, then `headers`.
std::string requestText(int port, const std::string& method, const std::string& target, const std::string& body = "",
                        const Headers& headers = {});

// One request on a new connection.
Reply request(int port, const std::string& method, const std::string& target, const std::string& body = "",
              const Headers& headers = {});

// Absolute paths given by the build.
std::string serverBinary();
std::string webDir();
std::string fixture(const std::string& name);

}  // namespace qmtest
