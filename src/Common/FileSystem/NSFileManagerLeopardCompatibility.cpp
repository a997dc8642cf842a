/*
 * Provides path-based file manager operations that either forward to existing helpers or add a
 * little checking around them. Directory creation simply delegates. Removal turns an empty path
 * into a ParameterError instead of calling removeTree. Attribute lookup only serves volume or ICA
 * device paths and reports NoSuchObject when no attributes come back.
 */
#include "Common/FileSystem/NSFileManagerLeopardCompatibility.h"

#include <string>

#include "Common/FileSystem/FileSystemFunctions.h"
#include "Common/FileSystem/NSFileManagerCreation.h"
#include "Platform/FileOperations/FileTree.h"
#include "Platform/NSStringDevices.h"

namespace vistel::NSFileManagerLeopardCompatibility {

bool createDirectoryAtPathExt(std::string_view path, bool withIntermediateDirectories, const Value& attributes,
                              StatusCode* error)
{
    return NSFileManagerCreation::createDirectoryExtAtPath(path, withIntermediateDirectories, attributes, error);
}

bool removeItemAtPathExt(std::string_view path, StatusCode* error)
{
    // Success is a zero status, whether it came from removeTree or not.
    const StatusCode result = path.empty() ? status::ParameterError : removeTree(std::string(path));
    if (error)
        *error = result;
    return result == 0;
}

Value attributesOfItemAtPathExt(std::string_view path, StatusCode* error)
{
    if (error)
        *error = 0;
    // Any other path gets an empty dictionary with the error left at 0, not NoSuchObject.
    if (!NSStringDevices::isVolumePath(path) && !NSStringDevices::isICADevicePath(path))
        return Value::dictionary();
    Value attributes = FileSystemFunctions::fileAttributesAtPath(path, false);
    if (attributes.size() == 0 && error)
        *error = status::NoSuchObject;
    return attributes;
}

} // namespace vistel::NSFileManagerLeopardCompatibility
