#pragma once
// A decode held while its process exits: the child holds a decode in a test hook until the exit
// cancels it, and the parent reads from the child's output that the decode was cancelled and let
// go before the static objects (made before the decode pool, destroyed after its exit step) went.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "TestSupport.h"

namespace vistel::test {

// In the child, before the decode pool is made: writes "static objects destroyed" when the
// process destroys its static objects.
inline void markStaticObjectsDestruction()
{
    struct Marker {
        ~Marker()
        {
            const char text[] = "static objects destroyed\n";
            (void)!::write(1, text, sizeof text - 1);
        }
    };
    static Marker marker;
}

// The child's decode hook: holds until `cancelled` answers true (10 s at most), then tells how
// it ended.
inline void holdUntilCancelled(const std::function<bool()>& cancelled)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cancelled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::string text = cancelled() ? "decode cancelled, let go\n" : "decode let go uncancelled\n";
    (void)!::write(1, text.data(), text.size());
}

// In the parent: runs the child test `filter`, which must exit 0 with its decode cancelled and
// let go before the static objects went.
inline void expectTheExitCancelsTheDecodeFirst(const std::string& filter)
{
    TemporaryFolder folder("vistel-exit");
    const std::string output = folder / "child.log";
    std::string error;
    const pid_t child = spawnTestProcess(filter, output, {}, {}, &error);
    ASSERT_GT(child, 0) << error;
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::ifstream log(output);
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    const std::size_t letGo = text.find("decode cancelled, let go"), destroyed = text.find("static objects destroyed");
    ASSERT_NE(destroyed, std::string::npos) << text;
    EXPECT_LT(letGo, destroyed) << text;
}

} // namespace vistel::test
