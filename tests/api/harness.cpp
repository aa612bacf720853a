/*
 * Starts a copy of the server binary as a child process and talks to it over plain sockets. Server
 * forks and execs the copy, then reads the child's stdout through a pipe until a URL line gives
 * the port, which callers pass to request() or Connection. Connection keeps unread bytes in a
 * buffer between calls, so several answers can be read in turn from one socket. The process id is
 * reset to -1 once the child is reaped, and stop(), wait(), kill() and the destructor all test it
 * before they signal or wait.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace qmtest {

namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values, so bytes above 127 go through unsigned char
        // first.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Reads a line from `fd` within the deadline; false on end or time-out.
bool readLine(int fd, std::string& out, std::chrono::steady_clock::time_point deadline) {
    out.clear();
    for (;;) {
        // The time left is worked out again for every byte, so slow output cannot stretch the
        // deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char c;
        // One byte at a time: no buffer survives the call, so whatever follows the line feed must
        // stay in the pipe for the next call.
        ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) return false;
        if (c == '\n') return true;
        out += c;
    }
}

}  // namespace

TempDir::TempDir() {
    char name[] = "/tmp/qm-api-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    path_ = name;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Gives the owner's rights on the top folder back first, since a folder without write
    // permission cannot be emptied. The error_code forms keep the destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const {
    std::ofstream(file(name), std::ios::binary) << content;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The object's address in the stderr file name keeps two live servers in one folder apart.
Server::Server(const std::string& dir, std::vector<std::string> args, const std::string& cwd)
    : errPath_(dir + "/stderr-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".txt") {
    const std::string binary = dir + "/quillmark";
    // A second Server on the same folder reuses the copy and finds whatever the first one left
    // beside it.
    if (!fs::exists(binary)) {
        fs::copy_file(serverBinary(), binary);
        fs::permissions(binary, fs::perms::owner_all);
    }
    int out[2];
    // Close-on-exec drops both pipe ends in the child at execv; the duplicate made on descriptor 1
    // does not inherit the flag and stays open.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Opened before chdir, so a relative `dir` still resolves here. execv runs after chdir, so
        // with a `cwd` the binary's path has to be absolute.
        int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out[1], 1);
        if (err >= 0) dup2(err, 2);
        setenv("QUILLMARK_NO_BROWSER", "1", 1);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and stdio buffers the child inherited from the test
        // process.
        _exit(127);
    }
    // The parent's write end has to go, or the pipe would show no end when the child dies early
    // and the loop below would sit out its 15 seconds.
    close(out[1]);
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (readLine(out[0], line, deadline)) {
        stdout_ += line + "\n";
        const std::string prefix = "http://127.0.0.1:";
        if (line.rfind(prefix, 0) == 0) {
            port_ = std::atoi(line.c_str() + prefix.size());
            break;
        }
    }
    close(out[0]);
}

Server::~Server() {
    if (pid_ > 0 && exitStatus_ == -1) stop();
}

int Server::wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return exitStatus_;
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        // Polled without blocking, every 5 ms, so that the limit can be checked between tries.
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return exitStatus_ = -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    // Forgetting the id after reaping keeps later calls from signalling a process that has since
    // been given the same number; they return the stored status instead.
    pid_ = -1;
    // Death by a signal has no exit code and is reported as -1.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitStatus_;
}

int Server::stop() {
    if (pid_ <= 0) return exitStatus_;
    ::kill(pid_, SIGTERM);
    return wait(10s);
}

void Server::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string Server::stderrText() const { return readFile(errPath_); }

// `dir` is declared before `server`: the folder exists when the server starts, and the server is
// stopped before the folder is removed.
FreshServer::FreshServer(std::vector<std::string> args)
    : dir(std::make_unique<TempDir>()), server(std::make_unique<Server>(dir->path(), std::move(args))) {}

std::string Reply::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (sameIgnoringCase(k, name)) return v;
    }
    return {};
}

bool Reply::has(const std::string& name) const {
    for (const auto& h : headers) {
        if (sameIgnoringCase(h.first, name)) return true;
    }
    return false;
}

Connection::Connection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // After five seconds without data recv fails, and read() then returns status 0 instead of
    // hanging the test.
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int yes = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the descriptor becomes -1, which makes sendRaw() return false and read() return
    // status 0.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

Connection::~Connection() {
    if (fd_ >= 0) close(fd_);
}

bool Connection::sendRaw(const std::string& bytes) {
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test. send may take just part of the bytes, hence the loop.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return fd_ >= 0;
}

Reply Connection::read(bool head) {
    Reply reply;
    auto fill = [&]() {
        char buf[65536];
        ssize_t n = fd_ < 0 ? -1 : ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        buffered_.append(buf, static_cast<size_t>(n));
        return true;
    };
    size_t end;
    while ((end = buffered_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return reply;
    }
    std::istringstream lines(buffered_.substr(0, end));
    buffered_.erase(0, end + 4);
    std::string line;
    std::getline(lines, line);
    // For "HTTP/1.1 200 OK" the space is at 8, so parsing starts at 9 and gives 200. It is stored
    // in the reply only once the body is complete.
    int status = std::atoi(line.c_str() + line.find(' ') + 1);
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t v = line.find_first_not_of(' ', colon + 1);
        reply.headers.emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
    }
    // A missing Content-Length counts as 0, and chunked answers are not decoded. A HEAD answer may
    // declare a length, but no body follows it.
    size_t length = head ? 0 : std::strtoull(reply.header("Content-Length").c_str(), nullptr, 10);
    while (buffered_.size() < length) {
        if (!fill()) return reply;
    }
    reply.body = buffered_.substr(0, length);
    // Bytes past this body belong to the next answer and stay buffered.
    buffered_.erase(0, length);
    reply.status = status;
    return reply;
}

bool Connection::quiet(std::chrono::milliseconds wait) {
    if (!buffered_.empty()) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
    char c;
    // Peeking leaves the byte in the socket for a later read(). No byte means the peer closed,
    // which counts as quiet.
    return ::recv(fd_, &c, 1, MSG_PEEK) <= 0;
}

bool Connection::closedWithin(std::chrono::milliseconds limit) {
    buffered_.clear();
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() < 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        // An orderly close gives 0; errors such as a reset count as closed too. EAGAIN and EINTR
        // just mean another round.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
}

std::string requestText(int port, const std::string& method, const std::string& target, const std::string& body,
                        const Headers& headers) {
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    bool ownHost = false;
    for (const auto& [k, v] : headers) ownHost = ownHost || sameIgnoringCase(k, "Host");
    if (!ownHost) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // An empty body gets no length header; a caller who wants one passes it in `headers`.
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [k, v] : headers) {
        if (sameIgnoringCase(k, "Host") && v.empty()) continue;
        text.append(k).append(": ").append(v).append("\r\n");
    }
    return text + "\r\n" + body;
}

Reply request(int port, const std::string& method, const std::string& target, const std::string& body,
              const Headers& headers) {
    Connection c(port);
    c.sendRaw(requestText(port, method, target, body, headers));
    return c.read(method == "HEAD");
}

std::string serverBinary() { return QM_SERVER_BINARY; }
std::string webDir() { return QM_WEB_DIR; }
std::string fixture(const std::string& name) { return std::string(QM_API_FIXTURES) + "/" + name; }

}  // namespace qmtest
