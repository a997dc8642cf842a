#include "ConfiguredPaths.h"

#include <mutex>
#include <set>
#include <string>

namespace vistel::test {
namespace {

// The answers are kept for the life of the process, so that callers may hold the pointers (a
// std::set never moves its strings).
const char* keptPath(const char* folder, const char* relative)
{
    static std::mutex lock;
    static std::set<std::string> paths;
    std::string path = folder;
    if (relative[0] != '\0' && std::string_view(relative) != ".") {
        path += '/';
        path += relative;
    }
    std::lock_guard<std::mutex> guard(lock);
    return paths.insert(std::move(path)).first->c_str();
}

} // namespace

const char* sourcePath(const char* relative)
{
    return keptPath(VISTEL_CONFIGURED_SOURCE_DIR, relative);
}

const char* buildPath(const char* relative)
{
    return keptPath(VISTEL_CONFIGURED_BINARY_DIR, relative);
}

} // namespace vistel::test
