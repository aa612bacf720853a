// A client for the large answers of the benchmarks: GET over one keep-alive
// connection, the answer read in 1 MiB pieces. The library's client reads
// 4 KiB at a time, each after a poll: on the bulk answer that costs the
// client several times what the transfer itself costs, and it would be
// counted against the server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

class BulkClient {
public:
    using Clock = std::chrono::steady_clock;

    explicit BulkClient(int port) : port_(port), buf_(1 << 20) {}
    ~BulkClient() {
        if (fd_ >= 0) close(fd_);
    }
    BulkClient(const BulkClient&) = delete;
    BulkClient& operator=(const BulkClient&) = delete;

    // The size of the answer's body; `firstByte` is when its first bytes
    // arrived. Exits on anything but a whole 200 answer with a length.
    size_t get(const std::string& target, Clock::time_point& firstByte) {
        target_ = target;
        if (fd_ < 0) connectOnce();
        const std::string request =
            "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
        if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) fail("send");
        std::string head;
        size_t body = 0, length = 0;
        bool inBody = false;
        while (!inBody || body < length) {
            const ssize_t n = recv(fd_, buf_.data(), buf_.size(), 0);
            if (n <= 0) fail("the connection ended before the answer did");
            if (head.empty() && !inBody) firstByte = Clock::now();
            if (inBody) {
                body += size_t(n);
                continue;
            }
            head.append(buf_.data(), size_t(n));
            const size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            if (head.rfind("HTTP/1.1 200 ", 0) != 0) fail(head.substr(0, head.find('\r')));
            const size_t at = head.find("\r\nContent-Length: ");
            if (at == std::string::npos || at > end) fail("no Content-Length");
            length = std::strtoull(head.c_str() + at + 18, nullptr, 10);
            body = head.size() - (end + 4);
            inBody = true;
        }
        if (body != length) fail("more bytes than the Content-Length");
        return body;
    }

private:
    [[noreturn]] void fail(const std::string& what) {
        std::fprintf(stderr, "GET %s failed: %s\n", target_.c_str(), what.c_str());
        std::exit(1);
    }
    void connectOnce() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        const timeval timeout{60, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("connect");
    }

    int port_;
    int fd_ = -1;
    std::string target_;
    std::vector<char> buf_;
};
