/*
 * Chooses a theme icon for a path, a type identifier, an extension or a MIME type. Each lookup
 * builds an ordered list of candidate names, most specific first, and answers the first one the
 * current theme has. The two icon helpers then render that reference into a multi-representation
 * image. Paths are checked with stat first, so broken links, folders and files take different
 * lists.
 */
#include "Common/Icons/WorkspaceIcons.h"

#include <sys/stat.h>

#include <QMimeDatabase>
#include <QString>

#include "Common/Icons/IconTheme.h"
#include "Common/Icons/NSImageIconRef.h"
#include "Platform/FilePaths.h"
#include "Platform/Imaging/TypeIdentifiers.h"
#include "Platform/UserDefaults.h"

namespace vistel {
namespace {

// The order of names decides the result. Empty names and names the theme lacks are skipped, and
// null comes back only when none match.
std::optional<IconRef> firstInTheme(const QStringList& names)
{
    for (const QString& name : names)
        if (!name.isEmpty() && IconTheme::hasIcon(name.toStdString()))
            return IconRef::named(name.toStdString());
    return std::nullopt;
}

QStringList iconNamesForMIME(const QMimeType& mime)
{
    QStringList names;
    if (!mime.isValid())
        return names;
    // The type's own icon comes first, then its generic one, then those of each ancestor, so an
    // unknown subtype finds its parent's icon. Duplicates are harmless because the first match
    // wins.
    names << mime.iconName() << mime.genericIconName();
    for (const QString& parent : mime.allAncestors()) {
        const QMimeType parentType = QMimeDatabase().mimeTypeForName(parent);
        names << parentType.iconName() << parentType.genericIconName();
    }
    if (mime.name().startsWith(QLatin1String("text/")))
        names << QStringLiteral("text-x-generic");
    names << QStringLiteral("application-x-generic") << QStringLiteral("text-x-generic");
    return names;
}

QStringList folderIconNames(const std::string& path)
{
    // The user's folders as the program reads them itself (never through Qt's standard paths,
    // whose read of user-dirs.dirs blocks on a FIFO and fills memory from a hole).
    const UserFolders user = userFolders();
    const struct {
        const std::string& location;
        const char* icon;
    } specials[] = {
        {user.home, "user-home"},           {user.desktop, "user-desktop"},     {user.pictures, "folder-pictures"},
        {user.documents, "folder-documents"}, {user.downloads, "folder-download"}, {user.music, "folder-music"},
        {user.videos, "folder-videos"},
    };
    QStringList names;
    // Trailing slashes are removed on both sides, so a path ending in a slash still matches the
    // folder it names.
    const std::string folder = stripTrailingSlashes(path);
    for (const auto& special : specials)
        if (stripTrailingSlashes(special.location) == folder) {
            names << QString::fromLatin1(special.icon);
            break;
        }
    // Only the first matching special folder adds its icon, and the plain folder names always
    // follow it.
    names << QStringLiteral("folder") << QStringLiteral("inode-directory");
    return names;
}

} // namespace

std::optional<IconRef> WorkspaceIcons::iconRefForFile(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    struct stat info;
    // stat follows links, so when it fails but lstat sees a link, the link is broken and gets the
    // symlink icon. A path that does not exist answers null.
    if (::stat(path.c_str(), &info) != 0) {
        struct stat link;
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return firstInTheme({QStringLiteral("inode-symlink"), QStringLiteral("application-x-generic")});
        return std::nullopt;
    }
    if (S_ISDIR(info.st_mode))
        return firstInTheme(folderIconNames(path));
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(QString::fromStdString(path));
    return firstInTheme(iconNamesForMIME(mime));
}

std::optional<IconRef> WorkspaceIcons::iconRefForFileType(std::string_view type)
{
    // Folder identifiers are recognised before the empty check and before the general lookup.
    if (type == "'fldr'" || type == "public.folder" || type == "public.directory")
        return firstInTheme({QStringLiteral("folder"), QStringLiteral("inode-directory")});
    if (type.empty())
        return std::nullopt;
    std::string mime;
    // Only a dotted string that the type registry declares is read as an identifier. Its preferred
    // MIME type then decides the answer, even when that finds no icon.
    if (type.find('.') != std::string_view::npos && TypeIdentifiers::declaration(type))
        mime = TypeIdentifiers::preferredMIMEType(type);
    if (!mime.empty())
        return iconRefForMIMEType(mime);
    // Anything else is treated as an extension, so "png" is looked up as the name file.png,
    // matching by extension only.
    const QMimeType byExtension = QMimeDatabase().mimeTypeForFile(
        QStringLiteral("file.") + QString::fromUtf8(type.data(), qsizetype(type.size())), QMimeDatabase::MatchExtension);
    return firstInTheme(iconNamesForMIME(byExtension));
}

std::optional<IconRef> WorkspaceIcons::iconRefForMIMEType(std::string_view mimeType)
{
    const QMimeType mime = QMimeDatabase().mimeTypeForName(QString::fromUtf8(mimeType.data(), qsizetype(mimeType.size())));
    if (!mime.isValid())
        return std::nullopt;
    if (mime.name() == QLatin1String("inode/directory"))
        return firstInTheme({QStringLiteral("folder"), QStringLiteral("inode-directory")});
    return firstInTheme(iconNamesForMIME(mime));
}

Ref<MultiImage> WorkspaceIcons::iconForFile(const std::string& path)
{
    const auto icon = iconRefForFile(path);
    return icon ? NSImageIconRef::initWithIconRefExt(*icon) : nullptr;
}

Ref<MultiImage> WorkspaceIcons::iconForFileType(std::string_view type)
{
    const auto icon = iconRefForFileType(type);
    return icon ? NSImageIconRef::initWithIconRefExt(*icon) : nullptr;
}

} // namespace vistel
