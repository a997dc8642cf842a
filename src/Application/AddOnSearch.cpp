/*
 * Finds and loads add-on components. A worker thread builds the list of search folders and keeps
 * only those whose ownership passes a check. Under them it gathers every directory ending in
 * .bundle or .framework, and keeps those whose bundle identifier starts with IdentifierPrefix. The
 * resulting paths go back to the main thread through the callback given to start. loadComponents
 * then opens each bundle's executable and asks its create function for the principal class; it
 * keeps only components that come from that same bundle and accept insertion into the application
 * and main menu. Every library it opens stays loaded for the rest of the run.
 */
#include "Application/AddOnSearch.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "Application/MainMenu.h"
#include "Common/Tools/Threads/NSThreadExt.h"
#include "Common/Tools/Threads/ThreadMessages.h"
#include "Platform/Bundle.h"
#include "Platform/Exception.h"
#include "Platform/FilePaths.h"
#include "Platform/Gui/Responder.h"
#include "Platform/Log.h"
#include "Platform/PrivateFolder.h"
#include "Platform/UserDefaults.h"

namespace vistel {

namespace fs = std::filesystem;

namespace {

bool isCandidate(const fs::path& path)
{
    // extension() includes the dot and compares case-sensitively, so "A.bundle" matches and
    // "A.Bundle" does not.
    const std::string extension = path.extension().string();
    return extension == ".bundle" || extension == ".framework";
}

// The folder's entries at any depth, links neither followed nor taken.
void collectCandidates(const std::string& folder, std::vector<std::string>& candidates)
{
    std::error_code error;
    // skip_permission_denied passes over unreadable subfolders instead of ending the walk, and the
    // error_code overloads turn any other failure into a checked error rather than an exception.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error)
        return; // a folder that cannot be listed is skipped
    // increment(error) is used instead of ++ so a failure in the middle of the walk ends the loop
    // through the check below rather than throwing.
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        // symlink_status looks at the entry itself, so a link to a bundle is not a directory here
        // and is skipped.
        const fs::file_status status = it->symlink_status(error);
        if (error || !fs::is_directory(status))
            continue;
        // The walk still descends into a matching directory, so bundles nested inside a bundle are
        // candidates too.
        if (isCandidate(it->path()))
            candidates.push_back(it->path().string());
    }
}

} // namespace

std::vector<std::string> AddOnSearch::searchFolders()
{
    std::vector<std::string> folders;
    // The main bundle's private frameworks folder, when it has one, comes first; the folders'
    // order is the order in which candidates are collected and later loaded.
    if (const std::string frameworks = Bundle::main()->privateFrameworksPath(); !frameworks.empty())
        folders.push_back(frameworks);
    folders.push_back(joinPath(applicationSupportFolder(), "Zov Systems"));
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // An unset or empty XDG_DATA_DIRS falls back to the two usual share folders.
    const std::string list = dirs && *dirs ? dirs : "/usr/local/share/:/usr/share/";
    // The <= bound lets a final empty entry after a trailing colon be read and dropped:
    // "/opt/:data:" yields only the subfolder of "/opt", since "data" is relative and the last
    // entry is empty.
    for (std::size_t start = 0; start <= list.size();) {
        // find returns npos after the last colon; min turns it into the end of the string so
        // substr takes the rest.
        const std::size_t colon = std::min(list.find(':', start), list.size());
        const std::string entry = list.substr(start, colon - start);
        if (!entry.empty() && entry[0] == '/')
            folders.push_back(joinPath(stripTrailingSlashes(entry), "Zov Systems"));
        start = colon + 1;
    }
    return folders;
}

std::vector<std::string> AddOnSearch::findBundles(const std::vector<std::string>& folders)
{
    std::vector<std::string> candidates;
    for (const std::string& folder : folders) {
        // Code is loaded only from a folder that nobody but the user, or the system, can write.
        const FolderOwnership ownership = folderOwnership(folder);
        // A folder that fails the ownership test is still accepted when it belongs to uid 0 and
        // neither group nor others may write it (no bit of 022 set).
        const bool system = ownership.verdict == FolderOwnership::Verdict::AnotherUsers && ownership.owner == 0
            && (ownership.mode & 022) == 0;
        if (!ownership && !system) {
            // A missing folder is skipped without a log line; any other refusal is logged with its
            // reason.
            if (ownership.verdict != FolderOwnership::Verdict::Missing)
                ZovLog("AddOnSearch: " + folder + " is not searched: " + ownership.why());
            continue;
        }
        collectCandidates(folder, candidates);
    }
    std::vector<std::string> bundles;
    const std::string_view prefix = IdentifierPrefix;
    for (const std::string& candidate : candidates) {
        // Each candidate is opened as a bundle only to read its identifier; loading happens later,
        // in loadComponents.
        const Ref<Bundle> bundle = Bundle::createWithPaths(candidate, {}, {"en"});
        const std::string identifier = bundle->bundleIdentifier();
        if (identifier.empty()) {
            ZovLog("AddOnSearch: no bundle identifier in " + candidate);
            continue;
        }
        // compare(0, n, prefix) is 0 only when the identifier begins with the whole prefix, so a
        // shorter identifier never matches.
        if (identifier.compare(0, prefix.size(), prefix) != 0) {
            ZovLog("AddOnSearch: skipped " + candidate + " (identifier " + identifier + ")");
            continue;
        }
        bundles.push_back(candidate);
    }
    return bundles;
}

std::vector<std::unique_ptr<ZovTestComponentProtocol>> AddOnSearch::loadComponents(
    const std::vector<std::string>& bundles, Responder& application)
{
    std::vector<std::unique_ptr<ZovTestComponentProtocol>> kept;
    for (const std::string& path : bundles) {
        const Ref<Bundle> bundle = Bundle::createWithPaths(path, {}, {"en"});
        const std::string executable = bundle->objectForInfoDictionaryKey("CFBundleExecutable").toString();
        const std::string className = bundle->objectForInfoDictionaryKey("NSPrincipalClass").toString();
        // A bundle that names no executable, whose executable fails isPlainFileName, or that names
        // no principal class is skipped before anything is loaded.
        if (executable.empty() || !isPlainFileName(executable) || className.empty()) {
            ZovLog("AddOnSearch: " + path + " names no executable or principal class");
            continue;
        }
        const std::string library = joinPath(path, executable);
        // Kept open for the rest of the run: the components' code lives there.
        void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        // RTLD_NOW makes unresolved symbols fail here rather than at first call, and RTLD_LOCAL
        // keeps this library's symbols from resolving those of other add-ons.
        if (!handle) {
            const char* error = ::dlerror();
            ZovLog("AddOnSearch: cannot load " + library + ": " + (error ? error : "unknown error"));
            continue;
        }
        // The create function is found by a fixed symbol name and receives the principal class
        // name; a null result is treated as "not a component" below.
        auto create = reinterpret_cast<ZovTestComponentCreateFunction>(::dlsym(handle, ZOV_TEST_COMPONENT_CREATE_SYMBOL));
        if (!create) {
            ZovLog("AddOnSearch: " + library + " has no " ZOV_TEST_COMPONENT_CREATE_SYMBOL);
            continue;
        }
        std::unique_ptr<ZovTestComponentProtocol> component;
        try {
            // An exception thrown by the add-on's create function is logged, and the empty
            // component then takes the same path as a null result.
            component.reset(create(className.c_str()));
        } catch (...) {
            logCaughtException("AddOnSearch " + library);
        }
        if (!component) {
            ZovLog("AddOnSearch: " + className + " of " + path + " is not a component");
            continue;
        }
        component->setBundlePath(path);
        // The bundle the component's code comes from: the shared object holding its vtable.
        Dl_info info {};
        // The object's first word is read as its vtable pointer, and dladdr maps it to the shared
        // object file that defines the class. That file's parent folder must equal the bundle path
        // set just above, so a bundle cannot hand over a class from another library. When dladdr
        // fails, ownBundle stays empty and the component is rejected.
        const void* vtable = *reinterpret_cast<void* const*>(component.get());
        std::string ownBundle;
        if (::dladdr(vtable, &info) && info.dli_fname)
            ownBundle = parentFolderPath(info.dli_fname);
        if (component->bundlePath() != ownBundle) {
            ZovLog("AddOnSearch: " + className + " of " + path + " belongs to " + ownBundle);
            continue;
        }
        bool inserted = false;
        try {
            // Only a component that inserts itself successfully is kept; one that refuses or
            // throws is destroyed at the end of this iteration, while its library stays loaded.
            inserted = component->insertTo(application, MainMenu::main());
        } catch (...) {
            logCaughtException("AddOnSearch " + className + " insertTo:menu:");
        }
        if (inserted)
            kept.push_back(std::move(component));
    }
    return kept;
}

void AddOnSearch::start(Found found)
{
    // found is moved into the worker and then onward into the main-thread message, so the callback
    // runs on the main thread with the paths the search found.
    auto worker = NSThreadExt::create([found = std::move(found)]() mutable {
        std::vector<std::string> bundles = findBundles(searchFolders());
        ThreadMessages::performSelectorOnMainThread(
            [found = std::move(found), bundles = std::move(bundles)] { found(bundles); }, false);
    });
    worker->setName("add-on search");
    worker->start();
}

} // namespace vistel
