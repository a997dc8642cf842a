#include "Application/BrowseMode/ItemsLeftOut.h"

#include <unordered_map>

#include "Imaging/RIReperesentation.h"
#include "Platform/Formatter.h"
#include "Platform/StatusCodes.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// Whether a file is named as a picture the codecs read, asked once per extension.
class NamedAsPicture {
public:
    bool operator()(const std::string& name)
    {
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0)
            return RIReperesentation::isFileSystemItemDecodableByName(name, false);
        const auto [known, inserted] = answers_.try_emplace(name.substr(dot), false);
        if (inserted)
            known->second = RIReperesentation::isFileSystemItemDecodableByName(name, false);
        return known->second;
    }

private:
    std::unordered_map<std::string, bool> answers_;
};

// A file that should have been a picture: its decode failed or stopped the program. Special
// files and links named like pictures are never decoded, so they did not fail.
bool failedAsPicture(FileSystemItemMO& file, NamedAsPicture& namedAsPicture)
{
    if (file.decodeEnd() == CODEC_DECODE_STOPPED_DECODER)
        return true;
    const std::optional<std::string> type = file.type();
    return type != "public.item" && type != "public.symlink" && namedAsPicture(file.name());
}

} // namespace

ItemsLeftOut ItemsLeftOut::ofFolders(const ItemList& folders, std::uint32_t mask)
{
    ItemsLeftOut leftOut;
    // Files that are no pictures are left out only when the list takes decodable files alone.
    const bool picturesOnly = (mask & kMaskDecodable) && !(mask & kMaskNotDecodable);
    const int undecodableMask = int((mask & ~std::uint32_t(kMaskDecodable | kMaskFolders)) | kMaskFiles | kMaskNotDecodable);
    NamedAsPicture namedAsPicture;
    for (const Ref<FileSystemItemMO>& folder : folders) {
        if (!folder || !folder->isFolder())
            continue;
        if (folder->readFailure() != 0 && !leftOut.unreadableFolder_) {
            leftOut.unreadableFolder_ = folder;
            leftOut.readFailure_ = folder->readFailure();
        }
        // A folder whose children are still being read part by part (the list waits for them
        // too) is not made to read the rest at once.
        if (!picturesOnly || !folder->areChildrenRead())
            continue;
        for (const Ref<FileSystemItemMO>& file : folder->childrenWithMask(undecodableMask))
            if (failedAsPicture(*file, namedAsPicture))
                ++leftOut.undecodableFiles_;
    }
    return leftOut;
}

std::string ItemsLeftOut::text() const
{
    const char* selector = "text";
    std::string text;
    if (unreadableFolder_) {
        text = readFailure_ == status::AccessDenied
            ? vistel::format(ZOV_TRANSLATE("The folder \"%@\" cannot be read: you do not have permission to open it.", selector),
                             unreadableFolder_->displayName())
            : vistel::format(ZOV_TRANSLATE("The folder \"%@\" cannot be read.", selector), unreadableFolder_->displayName());
    }
    if (undecodableFiles_ > 0) {
        if (!text.empty())
            text += ' ';
        text += undecodableFiles_ == 1
            ? ZOV_TRANSLATE("1 file could not be read as a picture.", selector)
            : vistel::format(ZOV_TRANSLATE("%d files could not be read as pictures.", selector),
                             static_cast<long long>(undecodableFiles_));
    }
    return text;
}

} // namespace vistel
