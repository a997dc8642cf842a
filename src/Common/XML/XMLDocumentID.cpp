/*
 * Builds the identity document of a picture frame, either from the file in a folder or from given
 * values, and saves or deletes that file at the path filePath joins. Values are read through
 * getKeyValueByName, which finds the first element of a name anywhere in the parsed tree. The
 * frame size and resolution getters pass that text through checkedDimension, so the "0" or empty
 * text that createWithParameters writes for a missing value reads back as nil without a log line.
 */
#include "Common/XML/XMLDocumentID.h"

#include <charconv>
#include <cmath>

#include "Common/FileSystem/FNSubscribeFileObserver.h"
#include "Common/FileSystem/NSFileManagerLeopardCompatibility.h"
#include "Platform/FileOperations/FileTree.h"
#include "Platform/Formatter.h"
#include "Platform/Log.h"

namespace vistel {

namespace {

// The shortest text that reads back as `number` ("800", "7.5").
std::string numberText(double number)
{
    // NaN or infinity is written as "0", which the getters read back as a value not set.
    if (!std::isfinite(number))
        return "0";
    char buffer[64];
    // Without a format, to_chars gives the shortest text that reads back as the same double: 800.0
    // gives "800", 7.5 gives "7.5".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

bool isBlank(const std::string& text)
{
    return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

// A width, height or diagonal of the file. A missing element, an empty text and "0" (what the
// file holds for a value not set) are nil; any other text that does not start with a number
// from 1 to 65535 is nil too, with one logged line.
std::optional<double> checkedDimension(const std::optional<std::string>& text, const char* name)
{
    if (!text)
        return std::nullopt;
    const std::optional<double> value = leadingNumber(*text);
    if (value && isFrameDimension(*value))
        return value;
    // Decides whether to stay silent: a number read from the text is silent only when it is 0, and
    // with no number read, only a blank text is. So "0" and "  " give nil quietly, while "abc" or
    // "70000" give nil with a log line.
    const bool notSet = value ? *value == 0 : isBlank(*text);
    if (!notSet) {
        constexpr std::size_t shown = 40;
        ZovLog(vistel::format("XMLDocumentID: %@ \"%@\" is not a number from 1 to 65535: ignored", name,
                              text->size() > shown ? text->substr(0, shown) + "..." : *text));
    }
    return std::nullopt;
}

} // namespace

std::string XMLDocumentID::filePath(std::string_view folder, std::optional<std::string_view> fileName)
{
    return joinPath(std::string(folder), std::string(fileName.value_or(DefaultFileName)));
}

std::unique_ptr<XMLDocumentID> XMLDocumentID::createWithXMLFile(std::string_view folder,
                                                                std::optional<std::string_view> fileName)
{
    std::unique_ptr<XMLDocumentID> document(new XMLDocumentID());
    // Any result other than Done gives null, so a returned document always holds a parsed tree.
    if (document->ReadXMLFile(filePath(folder, fileName)) != XMLResult::Done)
        return nullptr;
    return document;
}

std::unique_ptr<XMLDocumentID> XMLDocumentID::createWithParameters(const std::optional<std::string>& deviceId,
                                                                   const std::optional<std::string>& displayName,
                                                                   std::optional<double> width,
                                                                   std::optional<double> height,
                                                                   const std::optional<std::string>& frameSize)
{
    if (!deviceId)
        return nullptr;
    auto xml = std::make_shared<pugi::xml_document>();
    pugi::xml_node declaration = xml->append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = xml->append_child("vistel-dpf-id");
    auto addElement = [&](const char* name, const std::string& text) {
        pugi::xml_node element = root.append_child(name);
        // An empty text adds no text node, so a missing frame size is saved as an empty framesize
        // element; width and height are never empty, since a missing one is written as "0".
        if (!text.empty())
            element.append_child(pugi::node_pcdata).set_value(text.c_str());
    };
    addElement("vistel-id", *deviceId);
    addElement("displayname", displayName.value_or("Empty name"));
    addElement("framesize", frameSize.value_or(""));
    addElement("width", numberText(width.value_or(0)));
    addElement("height", numberText(height.value_or(0)));

    std::unique_ptr<XMLDocumentID> document(new XMLDocumentID());
    document->setXMLDocument(std::move(xml));
    return document;
}

std::int32_t XMLDocumentID::saveToFile(std::string_view folder, std::optional<std::string_view> fileName,
                                       std::string* reason) const
{
    return XMLFrameManager::saveToFile(filePath(folder, fileName), reason);
}

std::int32_t XMLDocumentID::removeFile(std::string_view folder, std::optional<std::string_view> fileName)
{
    // A failed delete is not reported: the file then marks the volume as a frame again at
    // its next mount.
    NSFileManagerLeopardCompatibility::removeItemAtPathExt(filePath(folder, fileName));
    // The folder is noted as changed whether or not the delete succeeded.
    NSWorkspaceChanges::noteFileSystemChanged(folder);
    return XMLResult::Done;
}

std::optional<std::string> XMLDocumentID::getKeyValueByName(std::string_view name) const
{
    const XMLDocumentPtr& document = getXMLDocument();
    if (!document || name.empty())
        return std::nullopt;
    // The name is compared as data, never spliced into the query text.
    pugi::xpath_variable_set variables;
    variables.set("name", std::string(name).c_str());
    try {
        // The outer parentheses make [1] pick the first match in document order over the whole
        // tree; without them it would pick the first match among each parent's children.
        const pugi::xpath_query query("(//*[name() = $name])[1]", &variables);
        const pugi::xpath_node hit = query.evaluate_node(*document);
        if (!hit.node())
            return std::nullopt;
        return xmlStringValue(hit.node());
    } catch (const pugi::xpath_exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> XMLDocumentID::getFrameSize() const
{
    std::optional<std::string> size = getKeyValueByName("framesize");
    // A missing or blank frame size is returned as it is, unchecked. Any other text is returned
    // whole only when its leading number passes checkedDimension; otherwise the answer is nil,
    // with a log line.
    if (!size || isBlank(*size) || checkedDimension(size, "framesize"))
        return size;
    return std::nullopt;
}

XMLDocumentID::Resolution XMLDocumentID::getResolution() const
{
    // Width and height are checked apart, so a bad width leaves the height intact; a nil one
    // becomes 0.
    return {float(checkedDimension(getKeyValueByName("width"), "width").value_or(0)),
            float(checkedDimension(getKeyValueByName("height"), "height").value_or(0))};
}

} // namespace vistel
