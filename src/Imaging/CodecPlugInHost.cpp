/*
 * Loads codec plug-ins from a folder of shared objects and hands out COM-style instances made by
 * the factories they export. LoadPlugIns scans the folder under mutex_ and keeps each object that
 * exports the factory-list symbol, along with a copy of its factory entries; ensureLoaded runs
 * that scan on first use. factoriesFor walks the plug-ins in sorted file-name order, and each
 * plug-in's list in its own order. Both instance-creating functions then ask each factory's
 * product for the wanted interface through QueryInterface. InitCodecPlugIns creates and
 * initialises the codec core once through CreateCodecCore and keeps it in core_, and the free
 * functions at the end forward to the shared host.
 */
#include "Imaging/CodecPlugInHost.h"

#include <algorithm>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include "Imaging/CodecHostObjects.h"
#include "Imaging/ComSupport.h"
#include "Platform/Bundle.h"
#include "Platform/Log.h"

namespace vistel {

// One loaded shared object: its path, the dlopen handle it owns and its copied factory entries.
// Destroying it closes the handle, and the create functions point into that object's code.
struct CodecPlugInHost::PlugIn {
    std::string path;
    void* handle = nullptr;
    std::vector<CodecPlugInFactory> factories;

    ~PlugIn()
    {
        if (handle)
            dlclose(handle);
    }
};

namespace {

// The text must be strictly longer than the suffix, so "a.so" (4 > 3) matches and a bare ".so"
// does not.
bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The candidate shared objects of `folder`, by file name.
std::vector<std::string> listSharedObjects(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        // Skips hidden entries, which also drops "." and "..", and any name not ending in .so.
        // stat follows symlinks, so a link to a regular file is kept.
        if (name.empty() || name[0] == '.' || !endsWith(name, ".so"))
            continue;
        struct stat info;
        if (stat((folder + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            names.push_back(std::move(name));
    }
    closedir(dir);
    // Sorting by name fixes the load order, and so the factory order, instead of leaving it to the
    // directory order.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

CodecPlugInHost::CodecPlugInHost(std::string folder) : folder_(std::move(folder)) { }

CodecPlugInHost::~CodecPlugInHost()
{
    // Releases the kept core while the plug-in whose code made it is still loaded.
    CodecRelease(std::exchange(core_, nullptr));
    // Unload in reverse order of loading.
    while (!plugIns_.empty())
        plugIns_.pop_back();
}

CodecPlugInHost& CodecPlugInHost::shared()
{
    static CodecPlugInHost* host = new CodecPlugInHost(); // lives as long as the process
    return *host;
}

std::string CodecPlugInHost::folder() const
{
    return folder_.empty() ? Bundle::main()->builtInPlugInsPath() : folder_;
}

bool CodecPlugInHost::LoadPlugIns()
{
    // The whole scan runs under mutex_, so concurrent callers wait and then see the loaded_ flag
    // the first caller set.
    Locker lock(mutex_);
    if (loaded_)
        return true;
    const std::string directory = folder();
    for (const std::string& name : listSharedObjects(directory)) {
        auto plugIn = std::make_unique<PlugIn>();
        plugIn->path = directory + "/" + name;
        // RTLD_NOW resolves every symbol at load, so a plug-in with a missing dependency fails
        // here. RTLD_LOCAL keeps its symbols from resolving another plug-in's.
        plugIn->handle = dlopen(plugIn->path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!plugIn->handle) {
            const char* error = dlerror();
            ZovLog("CodecPlugInHost::LoadPlugIns cannot load " + plugIn->path + ": " + (error ? error : "?"));
            continue;
        }
        auto list = reinterpret_cast<VistelCodecPlugInFactoriesFunc>(
            dlsym(plugIn->handle, CODEC_PLUGIN_FACTORIES_SYMBOL));
        if (!list) {
            ZovLog("CodecPlugInHost::LoadPlugIns " + plugIn->path + " is not a codec plug-in");
            continue; // unloaded with `plugIn`
        }
        std::size_t count = 0;
        // The plug-in reports its count through `count`. A null list leaves factories empty, but
        // the plug-in is still kept.
        const CodecPlugInFactory* factories = list(&count);
        if (factories)
            plugIn->factories.assign(factories, factories + count);
        plugIns_.push_back(std::move(plugIn));
    }
    // Only a nonempty list sets loaded_; with none found, the next request scans again.
    loaded_ = !plugIns_.empty();
    return loaded_;
}

// Checks loaded_ under the lock to skip the scan in the common case. LoadPlugIns checks it again
// under its own lock, since another thread may finish loading in between.
bool CodecPlugInHost::ensureLoaded()
{
    {
        Locker lock(mutex_);
        if (loaded_)
            return true;
    }
    return LoadPlugIns();
}

// Skips entries without a create function. The pointers address entries inside plugIns_ and stay
// valid as long as the host keeps its plug-ins.
std::vector<const CodecPlugInFactory*> CodecPlugInHost::factoriesFor(const CodecUUIDBytes& plugInType) const
{
    std::vector<const CodecPlugInFactory*> result;
    for (const auto& plugIn : plugIns_)
        for (const CodecPlugInFactory& factory : plugIn->factories)
            if (factory.plugInType == plugInType && factory.create)
                result.push_back(&factory);
    return result;
}

CodecResult CodecPlugInHost::CreatePlugInInstance(const CodecUUIDBytes& plugInType, const CodecUUIDBytes& iid,
    void** out)
{
    if (!out)
        return CODEC_E_INVALIDARG;
    *out = nullptr;
    if (!ensureLoaded())
        return CODEC_E_FAIL;
    // Stays CODEC_E_FAIL when no factory matches or when every create returns null.
    CodecResult result = CODEC_E_FAIL;
    for (const CodecPlugInFactory* factory : factoriesFor(plugInType)) {
        *out = nullptr;
        void* instance = factory->create(&plugInType);
        if (!instance)
            continue;
        // QueryInterface adds the reference handed to the caller, so the factory's own reference
        // is released right after, whatever the answer.
        result = static_cast<IUnknown*>(instance)->vtbl->QueryInterface(instance, iid, out);
        CodecRelease(instance);
        if (result >= 0 && *out)
            return result;
        if (result >= 0) // success without an interface: treat as a refusal
            result = CODEC_E_NOINTERFACE;
        // Drops any interface set alongside a failure before the next factory is tried.
        CodecRelease(std::exchange(*out, nullptr));
    }
    *out = nullptr;
    return result;
}

CodecResult CodecPlugInHost::CreatePlugInInstances(const CodecUUIDBytes& plugInType, const CodecUUIDBytes& iid,
    Ref<IUnknownArray>* out)
{
    if (!out)
        return CODEC_E_INVALIDARG;
    *out = nullptr;
    if (!ensureLoaded())
        return CODEC_E_FAIL;
    const auto factories = factoriesFor(plugInType);
    // Unlike the single-instance form, a type that has factories answers success even when every
    // instance refuses.
    if (factories.empty())
        return CODEC_E_FAIL;
    for (const CodecPlugInFactory* factory : factories) {
        void* instance = factory->create(&plugInType);
        if (!instance)
            continue;
        void* interface = nullptr;
        if (static_cast<IUnknown*>(instance)->vtbl->QueryInterface(instance, iid, &interface) >= 0 && interface) {
            // The array is made on the first answer, so *out stays null when none answers.
            if (!*out)
                *out = CreateIUnknownArray();
            (*out)->append(interface);
        }
        // Each turn releases the interface and instance references this function holds.
        CodecRelease(interface);
        CodecRelease(instance);
    }
    return CODEC_S_OK;
}

ICodecCore* CodecPlugInHost::CreateCodecCore()
{
    void* found = nullptr;
    if (CreatePlugInInstance(CodecCorePlugInTypeID, ICodecCoreID, &found) < 0 || !found)
        return nullptr;
    auto* core = static_cast<ICodecCore*>(found);

    // Host info for Initialize: the two name strings, an allocator and the host-object callback.
    // releaseFields drops the references made here once Initialize returns.
    CodecHostInfo info {};
    info.reserved = 0;
    info.companyName = createStringObject();
    info.productName = createStringObject();
    if (info.companyName)
        info.companyName->vtbl->SetCString(info.companyName, "Zov Systems", CODEC_ENCODING_MAC_ROMAN);
    if (info.productName)
        info.productName->vtbl->SetCString(info.productName, "Vistel", CODEC_ENCODING_MAC_ROMAN);
    info.allocator = createAllocatorObject();
    info.createHostObject = &CreateHostObject;
    const CodecResult result = core->vtbl->Initialize(core, &info);
    releaseFields(info);
    // On a failed initialisation the core reference is released and null is returned, so no caller
    // gets an uninitialised core.
    if (result < 0) {
        ZovLog("CodecPlugInHost::CreateCodecCore the codec core failed to initialise (" + std::to_string(result) + ")");
        CodecRelease(core);
        return nullptr;
    }
    return core;
}

bool CodecPlugInHost::InitCodecPlugIns()
{
    // call_once marks the flag even when the core comes back null, so a failed core is never
    // retried. core_ is written under mutex_ because codecCore reads it under that lock.
    std::call_once(coreOnce_, [this] {
        ICodecCore* core = CreateCodecCore();
        Locker lock(mutex_);
        core_ = core;
    });
    return codecCore() != nullptr;
}

ICodecCore* CodecPlugInHost::codecCore() const
{
    Locker lock(mutex_);
    return core_;
}

std::size_t CodecPlugInHost::plugInCount() const
{
    Locker lock(mutex_);
    return plugIns_.size();
}

// Process-wide entry points, each forwarding to the shared host.
bool LoadPlugIns()
{
    return CodecPlugInHost::shared().LoadPlugIns();
}

CodecResult CreatePlugInInstance(const CodecUUIDBytes& plugInType, const CodecUUIDBytes& iid, void** out)
{
    return CodecPlugInHost::shared().CreatePlugInInstance(plugInType, iid, out);
}

CodecResult CreatePlugInInstances(const CodecUUIDBytes& plugInType, const CodecUUIDBytes& iid,
    Ref<IUnknownArray>* out)
{
    return CodecPlugInHost::shared().CreatePlugInInstances(plugInType, iid, out);
}

ICodecCore* CreateCodecCore()
{
    return CodecPlugInHost::shared().CreateCodecCore();
}

bool InitCodecPlugIns()
{
    return CodecPlugInHost::shared().InitCodecPlugIns();
}

} // namespace vistel
