#include "Platform/DestinationDevice.h"

#include <sys/stat.h>

#include "Platform/FilePaths.h"

namespace vistel {

bool deviceOfNearestExisting(const std::string& path, dev_t& device)
{
    std::string at = path;
    for (;;) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0) {
            device = info.st_dev;
            return true;
        }
        if (at == "/" || at == ".")
            return false;
        at = parentFolderPath(at);
    }
}

DestinationDevice::DestinationDevice(std::string folder) : folder_(std::move(folder))
{
    recorded_ = deviceOfNearestExisting(folder_, device_);
}

bool DestinationDevice::isUnchanged() const
{
    if (!recorded_)
        return true;
    dev_t now = 0;
    return deviceOfNearestExisting(folder_, now) && now == device_;
}

} // namespace vistel
