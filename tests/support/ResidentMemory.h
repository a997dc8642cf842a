#pragma once
// The test process's resident memory, as /proc/self/status tells it: a field in kB ("VmRSS",
// "VmHWM": the peak), and forgetting the peak so that VmHWM shows the peak from then on.

#include <fstream>
#include <string>

namespace vistel::test {

// A field of /proc/self/status in kB; -1 when missing.
inline long statusKilobytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

// False when the kernel cannot reset the peak (no /proc/self/clear_refs).
inline bool resetPeakResidentSize()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

} // namespace vistel::test
