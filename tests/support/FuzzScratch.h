#pragma once
// A folder of a fuzzer's own for the files an input needs, made on first use below $TMPDIR
// (scripts/fuzz gives every run a TMPDIR, HOME and XDG folders of its own and removes them
// afterwards, so that a run leaves nothing behind in the machine's /tmp).

#include <cstdlib>
#include <string>

#include <stdlib.h>

namespace vistel::test {

// A new folder named `name`.XXXXXX below $TMPDIR (or /tmp); aborts when none can be made.
inline std::string makeFuzzScratchFolder(const std::string& name)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + name + ".XXXXXX";
    if (!::mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

} // namespace vistel::test
