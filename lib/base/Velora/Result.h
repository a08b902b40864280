// Velora::Result<T>: the two-part result (success flag, then the value or an
// error text) of functions whose raising twin ends in _or_die.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "Velora/Exception.h"

namespace Velora {

template <typename T>
class [[nodiscard]] Result {
public:
    static Result ok(T value) { return Result(std::move(value)); }
    static Result fail(std::string error) { return Result(Failure{std::move(error)}); }

    bool is_ok() const noexcept { return value_.has_value(); }
    explicit operator bool() const noexcept { return is_ok(); }
    // The value; on a failure raises the error text as a plain error.
    T& value() & {
        if (!value_) throw PlainError(error_);
        return *value_;
    }
    const T& value() const& {
        if (!value_) throw PlainError(error_);
        return *value_;
    }
    T&& value() && {
        if (!value_) throw PlainError(error_);
        return std::move(*value_);
    }
    const std::string& error() const noexcept { return error_; }

private:
    struct Failure {
        std::string text;
    };
    explicit Result(T v) : value_(std::move(v)) {}
    explicit Result(Failure f) : error_(std::move(f.text)) {}
    std::optional<T> value_;
    std::string error_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    static Result ok() { return Result(true, {}); }
    static Result fail(std::string error) { return Result(false, std::move(error)); }
    bool is_ok() const noexcept { return ok_; }
    explicit operator bool() const noexcept { return ok_; }
    void value() const {
        if (!ok_) throw PlainError(error_);
    }
    const std::string& error() const noexcept { return error_; }

private:
    Result(bool ok, std::string e) : ok_(ok), error_(std::move(e)) {}
    bool ok_;
    std::string error_;
};

}  // namespace Velora
