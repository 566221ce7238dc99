#pragma once
// Result<T>: a value or an error, for use inside modules. Exports convert to
// the system's own result codes in one place; a broken invariant asserts.

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace qvr {

// An error carries a code (an errno value, or a platform error code) and a
// short fixed text naming what failed.
struct Error {
    int code = 0;
    std::string what;

    static Error from_errno(std::string what) { return Error{errno, std::move(what)}; }
    static Error with(int code, std::string what) { return Error{code, std::move(what)}; }
    std::string describe() const {
        return code > 0 && code < 4096 ? what + ": " + std::strerror(code) : what + " (" + std::to_string(code) + ")";
    }
};

template <typename T> class [[nodiscard]] Result {
public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_v(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(m_v); }
    T&& value() && { return std::get<0>(std::move(m_v)); }
    const T& value() const& { return std::get<0>(m_v); }
    T* operator->() { return &value(); }
    T& operator*() { return value(); }
    const Error& error() const& { return std::get<1>(m_v); }
    Error&& error() && { return std::get<1>(std::move(m_v)); }
    T value_or(T fallback) const { return ok() ? value() : fallback; }

private:
    std::variant<T, Error> m_v;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const& { return *m_error; }
    Error&& error() && { return std::move(*m_error); }

private:
    std::optional<Error> m_error;
};

} // namespace qvr

#define QVR_CONCAT_INNER_(a, b) a##b
#define QVR_CONCAT_(a, b) QVR_CONCAT_INNER_(a, b)

// Early return of an error from a function that itself returns a Result; the
// error is moved out, not copied.
#define QVR_TRY(expr)                                                                                        \
    do {                                                                                                     \
        auto&& qvr_try_result_ = (expr);                                                                     \
        if (!qvr_try_result_.ok())                                                                           \
            return std::move(qvr_try_result_).error();                                                       \
    } while (0)

// Declares `decl` from the value of a Result, or returns its error:
//     QVR_TRY_ASSIGN(const uint32_t tid, segment::self_thread());
#define QVR_TRY_ASSIGN(decl, expr) QVR_TRY_ASSIGN_IMPL_(QVR_CONCAT_(qvr_try_, __LINE__), decl, expr)
#define QVR_TRY_ASSIGN_IMPL_(tmp, decl, expr)                                                                \
    auto tmp = (expr);                                                                                       \
    if (!tmp.ok())                                                                                           \
        return std::move(tmp).error();                                                                       \
    decl = std::move(tmp).value()
