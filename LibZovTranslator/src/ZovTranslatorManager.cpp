/*
 * Implements the process-wide translator of shown texts. A mode flag chooses between looking the
 * text up in string tables ("cocoa", 0) and returning the English text unchanged ("self", 1).
 * translate reads the mode atomically. In mode 0 it gets the tables from stringTables(), which
 * loads the default table once unless setStringTables ran first. It then builds one key with
 * keyForClass for the class and for each superclass in turn. A separate mutex-guarded list holds
 * ZovTranslator objects.
 */
#include "ZovTranslatorManager.h"

#include <algorithm>

#include "LocalizedStrings.h"
#include "Platform/Exception.h"
#include "TranslatorFiles.h"
#include "TranslatorResources.h"

namespace vistel {

const ZovClass& ZovClass::nsObject() noexcept
{
    // A function-local static, built once on the first call and shared by all callers.
    static const ZovClass root("NSObject", nullptr);
    return root;
}

Ref<ZovTranslator> ZovTranslator::translatorWithData(std::string data)
{
    return makeRef<ZovTranslator>(std::move(data));
}

Ref<ZovTranslator> ZovTranslator::translatorWithContentsOfFile(const std::string& path)
{
    // readFile gets no size limit here, unlike the string tables, which are capped at
    // MaxTableFileSize.
    auto bytes = translator_files::readFile(path, 0, UINT64_MAX);
    if (!bytes)
        return nullptr;
    return translatorWithData(std::move(*bytes));
}

std::string ZovTranslator::translate(std::string_view) const
{
    return {};
}

ZovTranslatorManager& ZovTranslatorManager::defaultTranslatorManager()
{
    // Leaked on purpose: workers may translate while the process exits.
    static ZovTranslatorManager* manager = translatorManager().leak();
    return *manager;
}

Ref<ZovTranslatorManager> ZovTranslatorManager::translatorManager()
{
    return makeRef<ZovTranslatorManager>();
}

ZovTranslatorManager::~ZovTranslatorManager() = default;

std::string ZovTranslatorManager::currentBackend() const
{
    // Any stored value other than 1 reads as "cocoa". The acquire load pairs with the release
    // stores in setCurrentBackend.
    return backendType_.load(std::memory_order_acquire) == 1 ? ZovTranslatorBackend_Self : ZovTranslatorBackend_Cocoa;
}

void ZovTranslatorManager::setCurrentBackend(std::string_view key)
{
    if (key == ZovTranslatorBackend_Self)
        backendType_.store(1, std::memory_order_release);
    else if (key == ZovTranslatorBackend_Cocoa)
        backendType_.store(0, std::memory_order_release);
    else
        ZOV_RAISE("Invalid backend key");
}

void ZovTranslatorManager::setStringTables(std::shared_ptr<const LocalizedStrings> tables)
{
    // Mark the default as made, so a later first lookup does not replace these tables.
    std::call_once(defaultTablesOnce_, [] { });
    tables_.store(std::move(tables), std::memory_order_release);
}

std::shared_ptr<const LocalizedStrings> ZovTranslatorManager::stringTables() const
{
    // Only one caller builds the default table; other callers block in call_once until it has been
    // stored.
    std::call_once(defaultTablesOnce_, [this] {
        tables_.store(std::make_shared<const LocalizedStrings>(translator_resources::resourcesDirectory(),
                                                               translator_resources::preferredLanguages(),
                                                               translator_resources::developmentRegion()),
                      std::memory_order_release);
    });
    return tables_.load(std::memory_order_acquire);
}

std::string ZovTranslatorManager::keyForClass(std::string_view cls, std::string_view category,
                                              std::string_view method, std::string_view context,
                                              std::string_view source)
{
    std::string key;
    key.reserve(48 + cls.size() + category.size() + method.size() + context.size() + source.size());
    // For example, ("Places", "", "awakeFromNib", "", "Open") gives
    // "[class]Places__[category]__[method]awakeFromNib__[context]__[source]Open".
    key.append("[class]").append(cls);
    key.append("__[category]").append(category);
    key.append("__[method]").append(method);
    key.append("__[context]").append(context);
    key.append("__[source]").append(source);
    return key;
}

std::string ZovTranslatorManager::translate(std::string_view source, const ZovClass& cls,
                                            std::string_view selector) const
{
    switch (backendType_.load(std::memory_order_acquire)) {
    case 1:
        // No lookup: the English text itself, so that texts shown before the application
        // selects its backend (and texts of tools) are never blank.
        return std::string(source);
    case 0: {
        const auto tables = stringTables();
        const std::string* answer = nullptr;
        // For a class B derived from A, the key for B is tried first and then the key for A. The
        // walk stops before a class whose isRoot() is true. Category and context are always empty
        // here, and null tables skip the loop.
        for (const ZovClass* level = &cls; tables && level && !level->isRoot(); level = level->superclass()) {
            answer = tables->localizedString(
                keyForClass(level->originalClassName(), "", selector, "", source));
            if (answer)
                break; // the first entry found wins, even an empty one
        }
        // A missing answer, an empty answer or NotFoundMarker all fall back to the English text.
        if (!answer || answer->empty() || *answer == NotFoundMarker)
            return std::string(source);
        return *answer;
    }
    default:
        // Reached only if backendType_ holds something other than 0 or 1, which setCurrentBackend
        // never stores.
        ZOV_RAISE("Must not reach here");
    }
}

std::string ZovTranslatorManager::translate(std::string_view source, const ZovClass& cls,
                                            std::string_view selector, const char*, int) const
{
    return translate(source, cls, selector);
}

void ZovTranslatorManager::addTranslator(Ref<ZovTranslator> translator, const void*)
{
    // The bundle argument is ignored, and the same translator may be added more than once.
    Locker lock(translatorsLock_);
    translators_.push_back(std::move(translator));
}

void ZovTranslatorManager::removeTranslator(const Ref<ZovTranslator>& translator)
{
    Locker lock(translatorsLock_);
    // Erases every element that compares equal to translator, so repeated additions are removed
    // together.
    translators_.erase(std::remove(translators_.begin(), translators_.end(), translator), translators_.end());
}

std::vector<Ref<ZovTranslator>> ZovTranslatorManager::translators() const
{
    Locker lock(translatorsLock_);
    // Returns a copy, so callers iterate without holding the lock.
    return translators_;
}

} // namespace vistel
