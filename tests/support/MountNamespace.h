#pragma once
// Every test binary runs in a mount namespace of its own where the system allows one (as root):
// the mounts its tests make stay in the process, and nothing the machine mounted where removable
// volumes appear is seen, so that the volume manager offers only what a test mounts. Without
// the privilege the tests see, and mount in, the machine's namespace.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "TestSupport.h"

namespace vistel::test {

// Unshares the mount namespace and detaches what lies below /media and /run/media in it (a USB
// stick plugged into the machine). Called before main() by every test binary (TestProcess.cpp),
// while the process has one thread; later calls answer what the first one did.
inline bool usePrivateMounts()
{
    static const bool done = [] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        for (const char* folder : {"/media", "/run/media"})
            for (const std::string& point : mountPointsUnder(folder))
                ::umount2(point.c_str(), MNT_DETACH);
        return true;
    }();
    return done;
}

// The environment a binary whose tests mount registers: the namespace is the process's own from
// before main() already, and a file naming it runs alone, in an executable of its own.
class PrivateMountNamespace : public ::testing::Environment {
public:
    void SetUp() override { usePrivateMounts(); }
};

} // namespace vistel::test
