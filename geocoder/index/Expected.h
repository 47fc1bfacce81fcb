#pragma once
// A value or the sentence that says why there is none: how the service's and the index's
// functions report a failure, so that callers never have to guess which of an out-parameter, an
// exception or an error field a function uses.

#include <optional>
#include <string>
#include <utility>

namespace geocoder {

struct Failure {
    std::string message;
};

inline Failure failure(std::string message)
{
    return {std::move(message)};
}

template <typename T> class Expected {
public:
    Expected(T value) : value_(std::move(value)) {}
    Expected(Failure failure) : error_(std::move(failure.message)) {}

    explicit operator bool() const { return value_.has_value(); }
    T &operator*() { return *value_; }
    const T &operator*() const { return *value_; }
    T *operator->() { return &*value_; }
    const T *operator->() const { return &*value_; }
    // Empty when there is a value.
    const std::string &error() const { return error_; }

private:
    std::optional<T> value_;
    std::string error_;
};

// For functions that only succeed or fail.
template <> class Expected<void> {
public:
    Expected() = default;
    Expected(Failure failure) : failed_(true), error_(std::move(failure.message)) {}

    explicit operator bool() const { return !failed_; }
    const std::string &error() const { return error_; }

private:
    bool failed_ = false;
    std::string error_;
};

} // namespace geocoder
