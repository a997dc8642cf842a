/*
 * Maps each node type to an XPath query and to a registered wrapper factory. It hands out the
 * query's hits either one by one (nextObject) or all at once (allObjects). nextObject runs the
 * query on its first call and caches the node list, while allObjects queries afresh on each call.
 * Factories sit in a process-wide table guarded by a lock. A type with no factory gets plain
 * XMLNode wrappers, and node types outside the table give nothing.
 */
#include "Common/XML/XMLNodeEnumerator.h"

#include <array>

#include "Platform/Log.h"
#include "Platform/ThreadSafety.h"

namespace vistel {

namespace {

// The array is indexed by node type, and its size fixes the known types as 0 to 4. DeviceProfile
// and DeviceType share one query and differ only in the wrapper class registered for them.
constexpr std::array<const char*, 5> queries {
    "//device-profile", "//device-profile", "//size", "//defaults", "//layout",
};

using Factories = std::array<XMLNodeEnumerator::WrapperFactory, queries.size()>;
Guarded<Factories>& factories()
{
    // Never destroyed: threads may use it until the process is gone.
    static auto* table = new Guarded<Factories>();
    return *table;
}

} // namespace

XMLNodeEnumerator::XMLNodeEnumerator(XMLDocumentPtr document, int nodeType)
    : document_(std::move(document))
    , nodeType_(nodeType)
{
}

Ref<XMLNodeEnumerator> XMLNodeEnumerator::create(XMLDocumentPtr document, int nodeType)
{
    return Ref<XMLNodeEnumerator>::adopt(new XMLNodeEnumerator(std::move(document), nodeType));
}

bool XMLNodeEnumerator::isKnownNodeType(int nodeType)
{
    // For example 4 is known, while 5 and -1 are not.
    return nodeType >= 0 && std::size_t(nodeType) < queries.size();
}

void XMLNodeEnumerator::registerWrapperClass(int nodeType, WrapperFactory factory)
{
    if (!isKnownNodeType(nodeType))
        return;
    // Registering replaces any earlier factory for the type. An empty factory brings back plain
    // XMLNode wrappers.
    factories().withLock([&](Factories& table) { table[std::size_t(nodeType)] = std::move(factory); });
}

Ref<XMLNode> XMLNodeEnumerator::wrap(const XMLDocumentPtr& document, pugi::xml_node node, int nodeType)
{
    if (!isKnownNodeType(nodeType))
        return nullptr;
    // The factory is copied out under the lock and called after the lock is released.
    const WrapperFactory factory = factories().withLock([&](const Factories& table) { return table[std::size_t(nodeType)]; });
    return factory ? factory(document, node) : XMLNode::create(document, node);
}

std::optional<std::vector<pugi::xml_node>> XMLNodeEnumerator::getObjectsArray() const
{
    if (!isKnownNodeType(nodeType_)) {
        ZovLog("XMLNodeEnumerator::getObjectsArray Unknown node type");
        return std::nullopt;
    }
    if (!document_)
        return std::nullopt;
    try {
        pugi::xpath_node_set hits = document_->select_nodes(queries[std::size_t(nodeType_)]);
        // Sorting puts the hits in document order, which sets the order that nextObject and
        // allObjects hand them out in.
        hits.sort();
        std::vector<pugi::xml_node> nodes;
        for (const pugi::xpath_node& hit : hits)
            if (hit.node())
                nodes.push_back(hit.node());
        return nodes;
    } catch (const pugi::xpath_exception&) {
        return std::nullopt;
    }
}

Ref<XMLNode> XMLNodeEnumerator::nextObject()
{
    if (!hits_) {
        hits_ = getObjectsArray();
        // A nil result is cached as an empty list, so later calls end at once instead of querying
        // again.
        if (!hits_)
            hits_.emplace();
        // The defaults entry is one entry: only its first hit is enumerated.
        if (nodeType_ == XMLNodeType::Defaults && hits_->size() > 1)
            hits_->resize(1);
    }
    if (next_ >= hits_->size())
        return nullptr;
    // current_ keeps the last wrapper handed out alive.
    current_ = wrap(document_, (*hits_)[next_++], nodeType_);
    return current_;
}

std::optional<std::vector<Ref<XMLNode>>> XMLNodeEnumerator::allObjects() const
{
    std::optional<std::vector<pugi::xml_node>> nodes = getObjectsArray();
    if (!nodes)
        return std::nullopt;
    std::vector<Ref<XMLNode>> wrappers;
    for (pugi::xml_node node : *nodes)
        wrappers.push_back(wrap(document_, node, nodeType_));
    return wrappers;
}

} // namespace vistel
