// Shared by the reliability suites: their length (short in `make test`, full
// under `make soak` with QM_SOAK=1), latency figures, a keep-alive client
// that reconnects, and the check that a stored document is one that was
// written whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace qmtest {

// The clock every suite times and bounds its runs with.
using Clock = std::chrono::steady_clock;

// True under `make soak`.
bool soak();
// `full` under `make soak`, else `brief`.
template <class T>
T length(T brief, T full) {
    return soak() ? full : brief;
}

// Latencies in milliseconds, with their percentiles.
class Latencies {
public:
    void add(Clock::duration d);
    void merge(const Latencies& other);
    size_t count() const { return ms_.size(); }
    double mean() const;
    // The p-th percentile (0..100); 0 when empty.
    double percentile(double p);

private:
    std::vector<double> ms_;
};

// One keep-alive connection that opens a new one when the server closed it.
class Client {
public:
    explicit Client(int port) : port_(port) {}
    // status 0 when no answer came (the connection failed or timed out).
    Reply call(const std::string& method, const std::string& target, const std::string& body = "");

private:
    int port_;
    std::unique_ptr<Connection> conn_;
};

// An answer the API defines for a request it served: a status code with a
// reason, a body that ends in one line feed, JSON for 200 and plain text for
// errors. Gives what is wrong, or "" when nothing is.
std::string malformed(const Reply& r);

// Documents of a JSON array body by id: id -> the document's text form.
std::map<int64_t, std::string> documentsById(const std::string& arrayBody);

}  // namespace qmtest
