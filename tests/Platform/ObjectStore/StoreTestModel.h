#pragma once
// The object store tests' model, of the same shape as the catalogue's: a node hierarchy in one
// table with children, a picture holder found by lookup, labels that cascade and words they
// share; holders and labels are kept in memory only while used.

#include "Platform/ObjectStore/ObjectStore.h"

namespace vistel::test {

// `leafAttributes`: what the sub-entity "Leaf" adds to the nodes' table (a later build's).
inline Ref<store::ObjectModel> makeStoreTestModel(int version = 1, std::vector<store::AttributeDescription> leafAttributes = {})
{
    using namespace vistel::store;
    auto model = makeRef<ObjectModel>(version);
    model->addEntity({"Node", "", true,
                      {{"name", AttributeType::String}, {"size", AttributeType::Integer}, {"when", AttributeType::Date},
                       {"flag", AttributeType::Boolean}},
                      {{"parent", "Node", false, "children"},
                       {"children", "Node", true, "parent", DeleteRule::Cascade},
                       {"holder", "Holder", false, "owner", DeleteRule::Cascade, false},
                       {"labels", "Label", true, "node", DeleteRule::Cascade}}});
    model->addEntity({"Leaf", "Node", false, std::move(leafAttributes), {}});
    model->addEntity({"Branch", "Node", false, {}, {}});
    EntityDescription holder {"Holder", "", false, {{"data", AttributeType::Data}}, {{"owner", "Node", false, "holder"}}};
    holder.keptWhileUsed = true;
    model->addEntity(std::move(holder));
    model->addEntity({"Word", "", false, {{"text", AttributeType::String}},
                      {{"labels", "Label", true, "word", DeleteRule::Nullify}}});
    EntityDescription label {"Label", "", false, {{"value", AttributeType::String}},
                             {{"node", "Node", false, "labels"}, {"word", "Word", false, "labels"}, {"up", "Label", false, "subs"},
                              {"subs", "Label", true, "up", DeleteRule::Cascade}}};
    label.keptWhileUsed = true;
    model->addEntity(std::move(label));
    model->addIndex("Node", {"parent", "name"});
    model->addIndex("Holder", {"owner"});
    return model;
}

} // namespace vistel::test
