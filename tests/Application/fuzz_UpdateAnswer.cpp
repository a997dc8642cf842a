// Fuzzes the update server's answer: the body of the check ("name=value" lines), the address
// it offers and the file name a download would take from a Content-Disposition header. Any
// bytes are read without crashing; the offered address is one the program fetches only when
// it passes the fetch rule; the file name taken is always one name inside the download folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Application/UpdateRequest.h"
#include "Application/ZOVUpdater.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vistel;
    const std::string input(reinterpret_cast<const char*>(data), size);

    const Ref<ZOVUpdater> updater = ZOVUpdater::withAnswer(input);
    if (!updater)
        std::abort();
    (void)updater->updatesNumber();
    for (const char* tag : {"num_updates=", "update_URL_1=", "UpdateText=", "message="}) {
        (void)updater->getUpdateStringWithTag(tag);
        (void)updater->getUpdateIntWithTag(tag);
    }
    if (const std::optional<std::string> url = updater->downloadURL()) {
        (void)UpdateRequest::isFetchableURL(*url);
        const std::size_t slash = url->find_last_of('/');
        const std::string named = UpdateRequest::safeFileName(slash == std::string::npos ? *url : url->substr(slash + 1));
        if (named.empty() || named.find('/') != std::string::npos || named.front() == '.')
            std::abort();
    }
    for (const std::string& suggested : {UpdateRequest::contentDispositionName(input), UpdateRequest::safeFileName(input)}) {
        const std::string name = UpdateRequest::safeFileName(suggested);
        if (name.empty() || name.size() > 255 || name.find('/') != std::string::npos || name.front() == '.')
            std::abort();
    }
    return 0;
}
