// Errors as values: an operation gives its result or an error whose message
// travels unchanged to the edge (a response body or a start-up message), and
// whose kind tells the edge what sort of failure it is (http/response.h maps
// kinds to HTTP statuses, in one place).
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace qm {

// What the caller can make of a failure. Errors made without a kind are
// internal.
enum class ErrorKind {
    internal,  // a fault of this program or its surroundings (disk, memory)
    notFound,  // what was asked for does not exist
    badInput,  // the request itself is wrong: asking again the same way fails again
    busy,      // another process holds the database: asking again later may succeed
    damaged,   // the database file, or a row in it, does not read
    conflict,  // the change contradicts what is stored (a row id taken)
    gone,      // what was asked for is no longer kept (changes pruned from the feed)
};

struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::internal;
};

// Status of an operation with no result: ok() or the error.
class Status {
public:
    Status() = default;
    Status(Error e) : err_(std::move(e.message)), kind_(e.kind), failed_(true) {}  // NOLINT: implicit by design
    static Status Ok() { return {}; }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& message() const { return err_; }
    ErrorKind kind() const { return kind_; }
    Error error() const { return Error{err_, kind_}; }

private:
    std::string err_;
    ErrorKind kind_ = ErrorKind::internal;
    bool failed_ = false;
};

template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
    Result(Error e) : v_(std::move(e)) {}      // NOLINT
    // Only a failed status becomes a result; an ok one has no value to give.
    explicit Result(Status s) : v_(s.error()) { assert(!s.ok()); }

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const std::string& message() const { return std::get<1>(v_).message; }
    ErrorKind kind() const { return std::get<1>(v_).kind; }
    Error error() const { return std::get<1>(v_); }
    Status status() const { return ok() ? Status() : Status(error()); }

private:
    std::variant<T, Error> v_;
};

}  // namespace qm
