/*
 * Keeps one parsed XML document in document_, held by shared pointer. ReadXMLFile reads a
 * size-capped regular file and hands its bytes to ReadXMLData, which parses them, lets the
 * didReadDocument hook see the tree and only then installs it. saveToFile serializes document_ to
 * UTF-8 bytes, writes them through FileSystemFunctions, then marks the file hidden on FAT volumes.
 * Enumerators are made over the same shared document.
 */
#include "Common/XML/XMLFrameManager.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Common/FileSystem/FileSystemFunctions.h"
#include "Platform/FilePaths.h"
#include "Platform/Formatter.h"
#include "Platform/Log.h"
#include "Platform/RegularFile.h"

namespace vistel {

namespace {

// The FAT hidden attribute; other file systems have none.
void hideOnFat(const std::string& path)
{
    // O_NONBLOCK keeps a FIFO placed at the path from blocking the open, and O_NOFOLLOW makes the
    // open fail on a symbolic link, so the attribute is set only on the file itself.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    struct statfs volume {};
    if (::fstatfs(fd, &volume) == 0 && volume.f_type == MSDOS_SUPER_MAGIC) {
        std::uint32_t attributes = 0;
        // The attributes are read, ATTR_HIDDEN is ORed in and written back, keeping the other
        // bits. A failed read skips the write, and either failure only logs.
        if (::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) != 0
            || (attributes |= ATTR_HIDDEN, ::ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attributes) != 0))
            ZovLog(vistel::format("Can't set hidden attribute ti file : %@", path));
    }
    ::close(fd);
}

struct StringWriter : pugi::xml_writer {
    Value::Bytes bytes;
    void write(const void* data, std::size_t size) override
    {
        const auto* begin = static_cast<const std::uint8_t*>(data);
        // pugixml may call write several times while saving; each chunk is appended in order, so
        // bytes ends up holding the whole serialized document.
        bytes.insert(bytes.end(), begin, begin + size);
    }
};

} // namespace

std::int32_t XMLFrameManager::ReadXMLFile(std::string_view path)
{
    if (path.empty()) {
        ZovLog("XMLFrameManager::ReadXMLFile file path is empty");
        return XMLResult::BadPath;
    }
    // Cleared before reading, so any failure leaves no document: saveToFile then answers NotSaved
    // and the enumerators answer null.
    document_.reset();
    const std::string file(path);
    // Only a regular file of at most MaximumFileSize, and never blocking on a FIFO in its place.
    std::string contents;
    if (readRegularFile(file, contents, MaximumFileSize) != 0) {
        // A missing file is the common answer (a volume that is not a frame): not logged.
        if (errno != ENOENT)
            ZovLog(vistel::format("XMLFrameManager::ReadXMLFile can't read file %@", file));
        return XMLResult::NotParseable;
    }
    return ReadXMLData(contents, file);
}

std::int32_t XMLFrameManager::ReadXMLData(std::string_view bytes, std::string_view source)
{
    document_.reset();
    // Checked again here because bytes can come from callers other than ReadXMLFile.
    if (bytes.size() > MaximumFileSize)
        return XMLResult::NotParseable;
    // parse_default leaves out the document type declaration and expands only the predefined
    // entities and character references; anything else stays text.
    auto document = std::make_shared<pugi::xml_document>();
    const pugi::xml_parse_result parsed
        = document->load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
    // A parse can succeed with no element at all, for example only a declaration or comments; such
    // a document is rejected too.
    if (!parsed || !document->document_element())
        return XMLResult::NotParseable;
    // The hook runs while document_ is still reset, before the new tree is installed.
    didReadDocument(document, source);
    document_ = std::move(document);
    return XMLResult::Done;
}

Ref<XMLNodeEnumerator> XMLFrameManager::getXMLNodeEnumerator(int nodeType) const
{
    if (!document_)
        return nullptr;
    return XMLNodeEnumerator::create(document_, nodeType);
}

Ref<XMLNodeEnumerator> XMLFrameManager::getDeviceProfileEnumerator() const
{
    return getXMLNodeEnumerator(XMLNodeType::DeviceProfile);
}

std::int32_t XMLFrameManager::saveToFile(std::string_view path, std::string* reason) const
{
    if (reason)
        reason->clear();
    if (!document_)
        return XMLResult::NotSaved;
    StringWriter writer;
    document_->save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
    SafeSaveOptions save;
    save.linkAtPath = LinkAtPath::Replace;
    // The write is confined to the file's parent folder; an empty path is not split, and the next
    // line refuses it.
    save.confinedTo = path.empty() ? std::string() : parentFolderPath(path);
    if (path.empty() || FileSystemFunctions::writeNSDataToFile(path, &writer.bytes, save, reason) != 0) {
        ZovLog(vistel::format("XMLFrameManager::saveToFile can't save document to file %@", std::string(path)));
        return XMLResult::NotSaved;
    }
    hideOnFat(std::string(path));
    return XMLResult::Done;
}

} // namespace vistel
