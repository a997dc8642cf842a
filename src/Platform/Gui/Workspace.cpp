/*
 * Sends paths and URLs to the desktop through a replaceable opener that falls back to
 * QDesktopServices, and asks a file manager on the D-Bus session bus to show items. selectFiles
 * turns absolute paths into file URLs and calls ShowItems asynchronously. On an error answer, or
 * when there is no bus, it opens each distinct parent folder through openFile, so those folders
 * also pass through any installed opener.
 */
#include "Platform/Gui/Workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QUrl>

#include <algorithm>
#include <utility>

#include "Platform/FilePaths.h"
#include "Platform/Gui/Pasteboard.h"
#include "Platform/Log.h"

namespace vistel {

namespace {
// Empty by default, which sends every URL to QDesktopServices.
Workspace::Opener installedOpener;
}

Workspace::Opener Workspace::setOpener(Opener opener) { return std::exchange(installedOpener, std::move(opener)); }

bool Workspace::openURL(const std::string& url)
{
    // An empty URL fails before any opener is asked.
    if (url.empty())
        return false;
    if (installedOpener)
        return installedOpener(url);
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

bool Workspace::openFile(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    // Encoded byte by byte: names that are not UTF-8 reach the desktop unchanged.
    return openURL(fileURLForPath(path));
}

bool Workspace::selectFile(const std::string& fullPath, const std::string&)
{
    return selectFiles({fullPath});
}

bool Workspace::selectFiles(const std::vector<std::string>& fullPaths, Shown done)
{
    QStringList uris;
    std::vector<std::string> folders;
    for (const std::string& path : fullPaths) {
        if (path.empty() || path[0] != '/')
            continue;
        uris.push_back(QString::fromStdString(fileURLForPath(path)));
        const std::string folder = parentFolderPath(path);
        // Each parent folder is kept once, in first-seen order: /a/x.jpg, /a/y.jpg and /b/z.jpg
        // give /a and /b.
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    if (uris.empty())
        return false;
    // Without a file manager on the bus: each folder opens in the desktop's file manager.
    auto openFolders = [folders, done](const std::string& why) {
        bool opened = false;
        for (const std::string& folder : folders) {
            const bool one = openFile(folder);
            ZovLog("Workspace::selectFile no file manager (" + why + "); " + (one ? "opened " : "could not open ") + folder);
            opened = opened || one;
        }
        if (done)
            done(opened);
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolders("no session bus");
        // Answers true even when no folder opens; only `done` hears the outcome.
        return true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << uris << QString();
    // The watcher lives on the heap until its finished slot calls deleteLater. The lambdas copy
    // `folders` and `done` because they run after selectFiles has returned.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [openFolders, done](QDBusPendingCallWatcher* answer) {
        if (answer->isError())
            openFolders(answer->error().name().toStdString());
        else if (done)
            done(true);
        answer->deleteLater();
    });
    return true;
}

} // namespace vistel
