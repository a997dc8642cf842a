#pragma once
// XMLFrameManager: the owner of one parsed XML document of the picture-frame code (the device
// list, the identity file); reads a file and writes the document back.
//
// Reading refuses what is not a plain XML file of at most 1 MiB. Document type declarations
// are skipped and entities other than the predefined ones and character references are
// never expanded, so a file cannot make the reader fetch or grow anything. There is no
// lenient second parse: a malformed file is not parseable.
//
// Saving goes through the safe save (FileSystemFunctions::writeNSDataToFile), indented; on a
// FAT volume the file also gets the hidden attribute (elsewhere a leading "." in the name is
// the only hiding there is). The files saved sit on volumes others prepared (a frame's
// identity file): a symbolic link at the name is replaced by the file, never written through,
// and nothing below the file's folder is reached through a link.
//
// One thread at a time.

#include <cstdint>
#include <memory>
#include <string_view>

#include "Common/XML/XMLNodeEnumerator.h"

namespace vistel {

// Result codes of the manager and its subclasses.
namespace XMLResult {
inline constexpr std::int32_t Done = 0;
inline constexpr std::int32_t BadPath = 2;
inline constexpr std::int32_t NotParseable = 3;
inline constexpr std::int32_t NoApplicationSupportFolder = 5;
inline constexpr std::int32_t NotSaved = 6;
inline constexpr std::int32_t NoBundleName = 7;
} // namespace XMLResult

class XMLFrameManager {
public:
    // Files above this size are not read.
    static constexpr std::size_t MaximumFileSize = 1 << 20;

    XMLFrameManager() = default;
    virtual ~XMLFrameManager() = default;
    XMLFrameManager(const XMLFrameManager&) = delete;
    XMLFrameManager& operator=(const XMLFrameManager&) = delete;

    // The document, or null.
    const XMLDocumentPtr& getXMLDocument() const { return document_; }

    // 0 and the parsed file as the document; 2 for an empty path (the document stays);
    // 3 when the file cannot be read or parsed (no document then).
    std::int32_t ReadXMLFile(std::string_view path);
    // The same over a file's bytes; `source` names them in logged lines.
    std::int32_t ReadXMLData(std::string_view bytes, std::string_view source);

    // An enumerator over the document; null without a document.
    Ref<XMLNodeEnumerator> getXMLNodeEnumerator(int nodeType) const;
    Ref<XMLNodeEnumerator> getDeviceProfileEnumerator() const;

    // 0 once the file is written; 6 without a document or when the file cannot be written
    // (nothing is written then), with why in `reason` when given.
    std::int32_t saveToFile(std::string_view path, std::string* reason = nullptr) const;

protected:
    void setXMLDocument(XMLDocumentPtr document) { document_ = std::move(document); }
    // Called with each document just parsed, before it becomes the manager's: a subclass may
    // take out what it refuses.
    virtual void didReadDocument(const std::shared_ptr<pugi::xml_document>& document, std::string_view source)
    {
        (void)document;
        (void)source;
    }

private:
    XMLDocumentPtr document_;
};

} // namespace vistel
