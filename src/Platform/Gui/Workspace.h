#pragma once
// Workspace: hands files and web addresses to the desktop (QDesktopServices): a file or folder
// opens in its default application, an address in the default browser. Tests replace the
// opener to record what would have been opened.
//
// Showing items in the file manager: one org.freedesktop.FileManager1.ShowItems call on the
// session bus for all of them (asynchronous: the answer comes back on the main loop); when no
// file manager answers, each item's folder is opened (once) with the desktop's file manager,
// through the opener. Without the service and without a way to open folders (no xdg-open), the
// caller is told it did not work, so that it can say so: the request never just vanishes.
//
// Thread rules: main thread only.

#include <functional>
#include <string>
#include <vector>

namespace vistel {

class Workspace {
public:
    // The file's URL ("file://" and the percent-encoded path) goes to the opener.
    static bool openFile(const std::string& path);
    static bool openURL(const std::string& url);

    // Shows the item in the desktop's file manager. `rootFullPath` is accepted and not used:
    // file managers choose their own root. False for an empty or relative path.
    static bool selectFile(const std::string& fullPath, const std::string& rootFullPath = {});
    // Shows the items (absolute paths) in the file manager; `done`, when given, hears on the
    // main thread (at once without a session bus) whether they were shown or their folders
    // opened. False, with nothing asked, when there is no absolute path among them.
    using Shown = std::function<void(bool shown)>;
    static bool selectFiles(const std::vector<std::string>& fullPaths, Shown done = {});

    using Opener = std::function<bool(const std::string& url)>;
    // An empty opener restores the desktop's. Answers the previous one.
    static Opener setOpener(Opener opener);
};

} // namespace vistel
