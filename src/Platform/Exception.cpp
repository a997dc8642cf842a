/*
 * Builds exceptions that carry a name, reason, user information, source place and a backtrace
 * taken when they are made, and logs whatever exception is being handled. logCaughtException
 * rethrows it to learn its kind, then passes the details to the handler set by
 * setCaughtExceptionHandler, or writes a log line when none is set.
 */
#include "Platform/Exception.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

#include "Platform/Log.h"
#include "Platform/ThreadSafety.h"

namespace vistel {

Exception::Exception(std::string name, std::string reason, Value userInfo, const char* file, int line)
    : name_(std::move(name))
    , reason_(std::move(reason))
    , userInfo_(std::move(userInfo))
    , file_(file ? file : "")
    , line_(line)
    , backtrace_(captureBacktrace(2))
{
}

std::string Exception::description() const
{
    std::string text = name_ + ": " + reason_;
    // The source place is appended only when a file was given, as in "Name: reason (x.cpp:12)".
    if (!file_.empty())
        text += " (" + file_ + ":" + std::to_string(line_) + ")";
    return text;
}

void raiseAssertion(const char* reason, const char* file, int line)
{
    throw Exception(Exception::GenericName, reason ? reason : "", Value(), file, line);
}

std::vector<std::string> captureBacktrace(int skip)
{
    void* frames[64];
    int count = ::backtrace(frames, 64);
    // backtrace_symbols returns one malloc'd block, freed through the unique_ptr; on failure the
    // list comes back empty.
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    std::vector<std::string> lines;
    if (!symbols)
        return lines;
    for (int i = skip; i < count; ++i) {
        std::string line = symbols.get()[i];
        // "binary(mangled+0x12) [0x...]": demangle the part between '(' and '+'.
        auto open = line.find('(');
        auto plus = line.find('+', open == std::string::npos ? 0 : open);
        // Needs a nonempty name between '(' and '+': in "app(_ZN1a1bEv+0x12) [0x4]" the text
        // "_ZN1a1bEv" is replaced by "a::b()"; a line that fails to demangle is kept as it was.
        if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
            std::string mangled = line.substr(open + 1, plus - open - 1);
            int status = 0;
            std::unique_ptr<char, decltype(&std::free)> demangled(
                abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
            if (status == 0 && demangled)
                line.replace(open + 1, plus - open - 1, demangled.get());
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

namespace {

Guarded<CaughtExceptionHandler> caughtHandler;

} // namespace

CaughtExceptionHandler setCaughtExceptionHandler(CaughtExceptionHandler handler)
{
    // Answers the previous handler so a caller can put it back.
    return caughtHandler.exchange(std::move(handler));
}

void logCaughtException(std::string_view where) noexcept
{
    try {
        std::string name = "unknown exception", reason, line;
        Value userInfo;
        try {
            // Rethrows the exception currently handled, so this must run inside a catch handler;
            // with none, std::terminate is called.
            throw;
        } catch (const Exception& e) {
            name = e.name();
            reason = e.reason();
            userInfo = e.userInfo();
            line = e.description();
        } catch (const std::exception& e) {
            name = "std::exception";
            reason = e.what();
            line = reason;
        } catch (...) {
            line = name;
        }
        const CaughtExceptionHandler handler = caughtHandler.get();
        if (handler)
            handler(where, name, reason, userInfo);
        else
            ZovLog(std::string(where) + " " + line);
    } catch (...) {
        // Catches anything the handler or the message building throws, keeping the noexcept
        // promise.
        ZovLog(std::string(where) + " exception while logging an exception");
    }
}

} // namespace vistel
