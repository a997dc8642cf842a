/*
 * Sends each log line through one process-wide sink held under a lock, or writes it to stderr with
 * a newline when no sink is set. Debug lines take the same path only while an atomic switch, read
 * once from the environment, is on. ScopedLogCapture installs a sink that appends to its own
 * locked list and puts the earlier sink back when destroyed.
 */
#include "Platform/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "Platform/ThreadSafety.h"

namespace vistel {

namespace {

// Held while a line is written, so that each line is written whole.
Guarded<LogSink>& currentSink()
{
    // Never destroyed: threads may use it until the process is gone.
    static auto* sink = new Guarded<LogSink>();
    return *sink;
}

std::atomic<bool>& debugSwitch()
{
    static std::atomic<bool> on = [] {
        const char* value = std::getenv("VISTEL_DEBUG_LOG");
        // A set but empty value or exactly "0" leaves it off; any other text, even "no", turns it
        // on.
        return value && value[0] && std::string_view(value) != "0";
    }();
    return on;
}

} // namespace

bool debugLogging() { return debugSwitch().load(std::memory_order_relaxed); }

bool setDebugLogging(bool on) { return debugSwitch().exchange(on); }

void ZovDebugLog(std::string_view line)
{
    if (debugLogging())
        ZovLog(line);
}

void ZovLog(std::string_view line)
{
    currentSink().withLock([line](const LogSink& sink) {
        if (sink) {
            sink(line);
            return;
        }
        // Line and newline go out in one fwrite while the sink lock is held, so lines from
        // concurrent ZovLog calls do not interleave.
        std::string text(line);
        text += '\n';
        std::fwrite(text.data(), 1, text.size(), stderr);
    });
}

LogSink setLogSink(LogSink sink)
{
    return currentSink().exchange(std::move(sink));
}

struct ScopedLogCapture::State {
    Guarded<std::vector<std::string>> lines;
};

ScopedLogCapture::ScopedLogCapture()
    : state_(new State)
{
    State* state = state_;
    previous_ = setLogSink([state](std::string_view line) {
        state->lines.withLock([line](std::vector<std::string>& lines) { lines.emplace_back(line); });
    });
}

ScopedLogCapture::~ScopedLogCapture()
{
    // The previous sink goes back before state_ is freed, so a later ZovLog does not reach the
    // list being deleted.
    setLogSink(std::move(previous_));
    delete state_;
}

std::vector<std::string> ScopedLogCapture::lines() const
{
    return state_->lines.get();
}

bool ScopedLogCapture::contains(std::string_view fragment) const
{
    return state_->lines.withLock([fragment](const std::vector<std::string>& lines) {
        for (const auto& line : lines)
            if (line.find(fragment) != std::string::npos)
                return true;
        return false;
    });
}

} // namespace vistel
