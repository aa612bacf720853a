// Errors as values: an operation gives its result or an error whose message
// travels unchanged to the edge (a response body or a start-up message).
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace qm {

struct Error {
    std::string message;
};

// Status of an operation with no result: ok() or the error.
class Status {
public:
    Status() = default;
    Status(Error e) : err_(std::move(e.message)), failed_(true) {}  // NOLINT: implicit by design
    static Status Ok() { return {}; }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& message() const { return err_; }
    Error error() const { return Error{err_}; }

private:
    std::string err_;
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
    Error error() const { return std::get<1>(v_); }
    Status status() const { return ok() ? Status() : Status(error()); }

private:
    std::variant<T, Error> v_;
};

}  // namespace qm
