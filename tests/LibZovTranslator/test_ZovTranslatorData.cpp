// The translation tree, its merge, and the backend registry.

#include <gtest/gtest.h>

#include "Platform/Exception.h"
#include "TestSupport.h"
#include "ZovTranslatorData.h"
#include "ZovTranslatorManager.h"

using namespace vistel;

namespace {

// Wraps sourceWithString with the arguments in the order text, value, context, so a test can write
// source("A", "1") or source("B", std::nullopt, "menu"). The comment argument of sourceWithString
// is always passed as absent.
Ref<ZovTranslatorSource> source(const char* text, std::optional<std::string> value = std::nullopt,
                                std::optional<std::string> context = std::nullopt)
{
    return ZovTranslatorSource::sourceWithString(text, std::move(context), std::nullopt, std::move(value));
}

// Maps each source to its description() in order, so a whole set can be compared with one
// EXPECT_EQ. For example, text A with value 1 and no context gives ZovTranslatorSource:"A"="1"
// followed by a tab and [].
std::vector<std::string> describe(const std::vector<Ref<ZovTranslatorSource>>& sources)
{
    std::vector<std::string> out;
    for (const auto& s : sources)
        out.push_back(s->description());
    return out;
}

} // namespace

TEST(ZovTranslatorSource, MissingContextAndCommentAreEmpty)
{
    auto s = ZovTranslatorSource::sourceWithString("Hello", std::nullopt, std::nullopt, std::nullopt);
    // An absent context and an absent comment both read back as empty strings. The value stays an
    // empty optional, so value() tests false.
    EXPECT_EQ(s->context(), "");
    EXPECT_EQ(s->comment(), "");
    EXPECT_FALSE(s->value());
    // The description puts text and value in quotes, then a tab, then the context in brackets.
    // Here that is "Hi", "Hallo" and [menu].
    EXPECT_EQ(source("Hi", "Hallo", "menu")->description(), "ZovTranslatorSource:\"Hi\"=\"Hallo\"\t[menu]");
}

TEST(ZovTranslatorSourceHash, EqualityDistinguishesAbsentContext)
{
    using H = ZovTranslatorSourceHash;
    EXPECT_EQ(H::sourceHashWithString("a", std::nullopt), H::sourceHashWithString("a", std::nullopt));
    EXPECT_EQ(H::sourceHashWithString("a", "m"), H::sourceHashWithString("a", "m"));
    // An absent context and an empty context give unequal keys, although context() reads "" for
    // both. A source with no context and one with context "" are therefore kept apart.
    EXPECT_FALSE(H::sourceHashWithString("a", std::nullopt) == H::sourceHashWithString("a", ""));
    EXPECT_FALSE(H::sourceHashWithString("a", "m") == H::sourceHashWithString("b", "m"));
    // Equal keys give equal hash() values, which hashed containers need in order to find an
    // existing key.
    EXPECT_EQ(H::sourceHashWithString("a", "m").hash(), H::sourceHashWithString("a", "m").hash());
}

TEST(ZovTranslatorSourceSet, AddRules)
{
    ZovTranslatorSourceSet set = ZovTranslatorSourceSet::sourceSet();
    set.addSource(source("A"));
    set.addSource(source("B"));
    set.addSource(source("A")); // again without a value: unchanged
    // Sources keep the order of their first add; the repeated A without a value neither moves nor
    // duplicates.
    EXPECT_EQ(describe(set.sources()),
              (std::vector<std::string> {"ZovTranslatorSource:\"A\"=\"\"\t[]", "ZovTranslatorSource:\"B\"=\"\"\t[]"}));
    set.addSource(source("A", "1")); // with a value: replaces at its position
    set.addSource(source("A"));      // a third add without a value leaves the second
    set.addSource(source("B", std::nullopt, "menu")); // another context: a second source
    // The value "1" sits at A's first position. B with context menu is new, because the key is
    // text plus context.
    EXPECT_EQ(describe(set.sources()),
              (std::vector<std::string> {"ZovTranslatorSource:\"A\"=\"1\"\t[]", "ZovTranslatorSource:\"B\"=\"\"\t[]",
                                         "ZovTranslatorSource:\"B\"=\"\"\t[menu]"}));
}

TEST(ZovTranslatorData, AddMethodAndCategoryKeepFirstPositions)
{
    auto data = ZovTranslatorData::translatorData();
    auto cls = data->addClass("Panel");
    // addClass finds or creates: a second call with the same name returns the same object.
    EXPECT_EQ(data->addClass("Panel"), cls);
    auto main = cls->addCategory("");
    auto extra = cls->addCategory("Extra");
    // The empty category name follows the same find-or-create rule as any other name.
    EXPECT_EQ(cls->addCategory(""), main);
    auto first = main->addMethod("awakeFromNib");
    main->addMethod("dealloc");
    EXPECT_EQ(main->addMethod("awakeFromNib"), first);
    // The repeated addMethod added nothing, so the list holds two methods in first-add order.
    ASSERT_EQ(main->methods().size(), 2u);
    EXPECT_EQ(main->methods()[0]->name(), "awakeFromNib");
    EXPECT_EQ(main->methods()[1]->name(), "dealloc");
    EXPECT_EQ(cls->category("Extra"), extra);
    // category() only looks up; an unknown name gives nullptr and creates nothing.
    EXPECT_EQ(cls->category("Missing"), nullptr);
    first->addSource(source("Places"));
    // A method's description nests its sources' descriptions inside parentheses.
    EXPECT_EQ(first->description(),
              "ZovTranslatorClassMethod:\"awakeFromNib\"=\"(ZovTranslatorSource:\"Places\"=\"\"\t[])\"");
}

TEST(ZovTranslatorData, MergeReproducesTheTreeInOrder)
{
    auto other = ZovTranslatorData::translatorData();
    other->addFreeSource(source("free1"));
    other->addFreeSource(source("free2", "v"));
    // The class names are not in alphabetical order, so the index-by-index comparison below fails
    // if merging sorted them.
    for (const char* className : {"Zeta", "Alpha", "Mid"}) {
        auto cls = other->addClass(className);
        for (const char* categoryName : {"", "Cat"}) {
            auto method = cls->addCategory(categoryName)->addMethod("m:");
            method->addSource(source("one"));
            method->addSource(source("two", "zwei"));
        }
    }
    auto data = ZovTranslatorData::translatorData();
    data->addFreeSource(source("free2")); // present already, without a value
    data->addTranslatorData(*other);

    // free2 keeps its earlier place but takes the incoming value "v", as in AddRules. free1 is
    // appended after it.
    EXPECT_EQ(describe(data->freeSources()),
              (std::vector<std::string> {"ZovTranslatorSource:\"free2\"=\"v\"\t[]",
                                         "ZovTranslatorSource:\"free1\"=\"\"\t[]"}));
    ASSERT_EQ(data->classes().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& mine = data->classes()[i];
        const auto& theirs = other->classes()[i];
        EXPECT_EQ(mine->name(), theirs->name());
        ASSERT_EQ(mine->categories().size(), 2u);
        for (std::size_t c = 0; c < 2; ++c) {
            EXPECT_EQ(mine->categories()[c]->name(), theirs->categories()[c]->name());
            // The category descriptions are compared as strings, so any difference in what
            // description() prints for the merged category fails here.
            EXPECT_EQ(mine->categories()[c]->description(), theirs->categories()[c]->description());
        }
    }
    // The only check after merging a tree into itself is that no class was duplicated.
    data->addTranslatorData(*data); // merging a tree into itself changes nothing
    EXPECT_EQ(data->classes().size(), 3u);
}

TEST(ZovTranslatorData, Registry)
{
    std::vector<std::string> keys, names;
    for (const auto* backend : ZovTranslatorData::availableBackends()) {
        keys.push_back(backend->key());
        names.push_back(backend->className);
    }
    EXPECT_EQ(keys, (std::vector<std::string> {"cocoa", "pbx", "source", "self"}));
    EXPECT_EQ(names, (std::vector<std::string> {"ZovTranslatorCocoaBackend", "ZovTranslatorPbxBackend",
                                                "ZovTranslatorSourceBackend", "ZovTranslatorSelfBackend"}));
    EXPECT_EQ(ZovTranslatorData::backendForKey("xml"), nullptr);
    // backendForKey returns the very pointer held in the list. An unknown key gives nullptr.
    EXPECT_EQ(ZovTranslatorData::backendForKey("pbx"), ZovTranslatorData::availableBackends()[1]);

    const auto* cocoa = ZovTranslatorData::backendForKey("cocoa");
    try {
        // A list naming the same key twice makes registration throw Exception. The reason names
        // the repeated key.
        ZovTranslatorData::registerBackends({cocoa, ZovTranslatorData::backendForKey("self"), cocoa});
        ADD_FAILURE() << "no exception";
    } catch (const Exception& error) {
        EXPECT_EQ(error.reason(), "Backend with key 'cocoa' already exists");
    }
}

TEST(ZovTranslatorData, BackendDescriptionsAreInEnglishBeforeATableIsSelected)
{
    // The default manager starts in "self" mode: a tool sees readable names.
    ASSERT_EQ(ZovTranslatorManager::defaultTranslatorManager().currentBackend(), "self");
    std::vector<std::string> descriptions;
    for (const auto* backend : ZovTranslatorData::availableBackends())
        descriptions.push_back(backend->description());
    // The pbx backend's description is an empty string, not a missing entry.
    EXPECT_EQ(descriptions, (std::vector<std::string> {"Cocoa .strings files", "", "Objective-C source file",
                                                       "Vistel original translation backend"}));
}

TEST(ZovTranslatorData, SelfBackendReadsAndWritesNothing)
{
    const auto* self = ZovTranslatorData::backendForKey("self");
    auto data = ZovTranslatorData::translatorData();
    data->addClass("Kept");
    auto before = data;
    // A failed load leaves the Ref pointing at the same tree, with its class still there.
    EXPECT_FALSE(self->load(data, "/nonexistent", Value()));
    EXPECT_EQ(data, before);
    EXPECT_EQ(data->classes().size(), 1u);
    vistel::test::TemporaryFolder folder;
    EXPECT_FALSE(self->save(data, folder / "never-written.strings", Value()));
    // Refusing to save returns false but sets no lastError.
    EXPECT_FALSE(self->lastError());
    EXPECT_FALSE(ZovTranslatorData::backendForKey("pbx")->save(data, folder / "x", Value()));
    EXPECT_FALSE(ZovTranslatorData::backendForKey("source")->save(data, folder / "x", Value()));
    // An empty folder shows that none of the three refused saves created a file.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}
