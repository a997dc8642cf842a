#pragma once
// Outcome: a value, or the status that says why there is none.
//
// The one way a function answers "a value, or why not" (docs/ARCHITECTURE.md, "Errors").
// Outcome<T> holds either a T or a Failure: a non-zero status (Platform/StatusCodes.h) and,
// when the part that failed had words for it, a short reason for logs ("truncated at byte
// 812"). Outcome<> holds nothing on success. A cancel is the failure status::UserCanceled,
// never a success; cancelled() names it for the callers that treat it apart.
//
// Reading the value of a failure is a programming error (ZOV_ASSERT). The type is
// [[nodiscard]], so an ignored answer is a compiler warning; functions answering one are marked
// too, for the reader.
//
// Threads: a plain value.

#include <optional>
#include <string>
#include <utility>

#include "Platform/Exception.h"
#include "Platform/StatusCodes.h"

namespace vistel {

// Why there is no value: a non-zero status, and the reason in words when there is one. The
// reason is for logs: a caller that answers failures of one status apart reads their `kind`,
// numbered by the part that failed (a turn's TurnRefusal, Imaging/Turn/TurnRefusal.h), never
// the words; 0 where that part said none.
struct Failure {
    StatusCode status = status::IOError;
    std::string reason;
    int kind = 0;
};

template <class T = void>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : value_(std::move(value)) { }
    Outcome(Failure failure) : failure_(std::move(failure))
    {
        ZOV_ASSERT(failure_.status != status::NoError, "Outcome: a failure without a status");
    }

    bool ok() const noexcept { return value_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    bool cancelled() const noexcept { return status() == status::UserCanceled; }
    // status::NoError on success.
    StatusCode status() const noexcept { return ok() ? status::NoError : failure_.status; }
    // Empty on success, and for a failure that came without words.
    const std::string& reason() const noexcept { return failure_.reason; }
    // The failure, to answer it on.
    const Failure& failure() const
    {
        ZOV_ASSERT(!ok(), "Outcome: the failure of a success");
        return failure_;
    }

    const T& value() const&
    {
        ZOV_ASSERT(ok(), "Outcome: the value of a failure");
        return *value_;
    }
    T& value() &
    {
        ZOV_ASSERT(ok(), "Outcome: the value of a failure");
        return *value_;
    }
    T&& value() &&
    {
        ZOV_ASSERT(ok(), "Outcome: the value of a failure");
        return std::move(*value_);
    }
    // The value's members; for a value that is itself a pointer (Ref, shared_ptr), the members
    // of what it points at.
    decltype(auto) operator->() const
    {
        if constexpr (requires(const T& pointer) { pointer.operator->(); })
            return (value());
        else
            return &value();
    }
    // The value, or `fallback` for a failure (whose status and reason the caller lets go).
    T valueOr(T fallback) const& { return ok() ? *value_ : std::move(fallback); }
    T valueOr(T fallback) && { return ok() ? std::move(*value_) : std::move(fallback); }

private:
    std::optional<T> value_;
    Failure failure_ {status::NoError, {}};
};

template <>
class [[nodiscard]] Outcome<void> {
public:
    Outcome() = default; // success
    Outcome(Failure failure) : failure_(std::move(failure))
    {
        ZOV_ASSERT(failure_.status != status::NoError, "Outcome: a failure without a status");
    }

    bool ok() const noexcept { return failure_.status == status::NoError; }
    explicit operator bool() const noexcept { return ok(); }
    bool cancelled() const noexcept { return status() == status::UserCanceled; }
    StatusCode status() const noexcept { return failure_.status; }
    const std::string& reason() const noexcept { return failure_.reason; }
    const Failure& failure() const
    {
        ZOV_ASSERT(!ok(), "Outcome: the failure of a success");
        return failure_;
    }

private:
    Failure failure_ {status::NoError, {}};
};

// A status the older way (0 success, anything else the failure) as an Outcome<>.
[[nodiscard]] inline Outcome<> outcomeOfStatus(StatusCode code)
{
    return code == status::NoError ? Outcome<>() : Outcome<>(Failure {code, {}});
}

} // namespace vistel
