#pragma once
// What a user's log gets: debug logging off while it lives, and every line logged meanwhile.
// A test of a busy path (a key, a written file, a print slot) checks that it says nothing there.

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Log.h"

namespace vistel::test {

class DefaultLevelLog {
public:
    DefaultLevelLog()
        : wasDebugging_(setDebugLogging(false))
    {
    }
    ~DefaultLevelLog() { setDebugLogging(wasDebugging_); }
    DefaultLevelLog(const DefaultLevelLog&) = delete;
    DefaultLevelLog& operator=(const DefaultLevelLog&) = delete;

    std::vector<std::string> lines() const { return capture_.lines(); }
    bool contains(std::string_view fragment) const { return capture_.contains(fragment); }

private:
    bool wasDebugging_;
    ScopedLogCapture capture_;
};

} // namespace vistel::test
