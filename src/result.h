// Expected failures as values, cleanup on every way out, and the one catch of unexpected faults.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

// An expected failure is a value that carries one message text (and the Windows error
// code, where the system reported one). A run the user cancelled before it changed anything
// fails too, as an outcome of its own: there is nothing to show.
struct [[nodiscard]] result {
    bool failed = false;
    std::string text;
    uint32_t code = 0;
    bool cancelled = false;

    explicit operator bool() const { return !failed; }
    const std::string& message() const { return text; }
};

inline result ok() { return {}; }
inline result fail(std::string message, uint32_t code = 0) { return {true, std::move(message), code}; }
inline result cancelledByUser() { return {true, "已取消", 0, true}; }

// Runs f when the scope ends, on every way out; guards run last-registered first.
template <class F>
struct scopeGuard {
    F f;
    explicit scopeGuard(F fn) : f(std::move(fn)) {}
    scopeGuard(const scopeGuard&) = delete;
    scopeGuard& operator=(const scopeGuard&) = delete;
    ~scopeGuard() { f(); }
};
template <class F>
[[nodiscard]] scopeGuard<F> scopeExit(F f) { return scopeGuard<F>(std::move(f)); }

// Runs work and returns the description of an unexpected fault (an exception) that escapes
// it, or nothing. The few places that must not let a fault go further use this.
template <class F>
std::optional<std::string> faultIn(F&& work) {
    try {
        work();
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("未知的异常");
    }
}
