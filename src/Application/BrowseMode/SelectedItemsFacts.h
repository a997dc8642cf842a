#pragma once
// SelectedItemsFacts: what the browse handler's predicates read of the selected items, counted,
// so that validating an action against a selection of any size reads a few counts instead of
// the items.
//
// Each item is summed up once in a few bits (Fact), each the answer of one per-item predicate
// of the handler for that item alone (rotatable, printable, deletable), and by its parent. The
// facts keep how many items there are, how many have each bit and how many items each parent
// has; the handler answers from them what it would answer walking the items
// (BrowsingUAHandler::validateUserActionForSelection). The selection (BrowsingSelection) fills
// them when its selected items change and adjusts them item by item when the catalogue
// announces a change of a selected item; reading them costs the same whatever the selection.
//
// Sending to a picture frame also reads the file system (is each picture there; is the frame's
// folder the picture's own or inside it through a link) against the frame's folder: those bits
// (Sendable, HasPath) are worked out for one destination (useDestination), for every item when
// the destination changes, and then kept for an item until the item changes or leaves.
//
// Thread rules: main thread (it reads catalogue items).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Catalogue/FileSystemItemMO.h"

namespace vistel {

class SelectedItemsFacts {
public:
    enum Fact : std::uint8_t {
        Rotatable = 1 << 0, // BrowsingUAHandler::canRotateItems of the item alone
        Printable = 1 << 1, // BrowsingUAHandler::canPrintItems of the item alone
        Deletable = 1 << 2, // BasicUIHandler::isItemCanBeDeletedInt
        Sendable = 1 << 3,  // decodable, not on a frame, and (with a path) accepted by the destination
        HasPath = 1 << 4,   // a full path to hand to a paste (worked out with the destination)
    };
    static constexpr int FactCount = 5;

    // The folder items are pasted into, as BrowsingUAHandler::canPastePaths reads it.
    struct Destination {
        std::string path;
        std::optional<std::string> realPath; // symbolic links resolved
        bool onFrame = false;
        friend bool operator==(const Destination&, const Destination&) = default;
    };

    // The selection is now `items` (in any order; each once).
    void assign(const std::vector<Ref<FileSystemItemMO>>& items);
    void clear();
    // Reads the item again when it is one of them; answers whether it is.
    bool itemChanged(FileSystemItemMO* item);

    std::size_t count() const { return records_.size(); }
    // How many items have the bit.
    std::size_t countWith(Fact fact) const { return with_[indexOf(fact)]; }
    bool allHave(Fact fact) const { return countWith(fact) == count(); }
    // The item when there is exactly one.
    FileSystemItemMO* single() const { return records_.size() == 1 ? records_.front().item.get() : nullptr; }
    // The items' parents (null for items without one), each with how many items it has.
    struct Parent {
        Ref<FileSystemItemMO> item;
        std::size_t count = 0;
    };
    const std::unordered_map<const FileSystemItemMO*, Parent>& parents() const { return parents_; }

    // Works out Sendable and HasPath against `destination` when it is not the one they were
    // worked out for (for every item: that reads the file system).
    void useDestination(const Destination& destination);

private:
    struct Record {
        Ref<FileSystemItemMO> item;
        FileSystemItemMO* parent = nullptr; // held in parents_
        std::uint8_t facts = 0;
    };
    static constexpr int indexOf(Fact fact)
    {
        int index = 0;
        while (!(fact & (1 << index)))
            ++index;
        return index;
    }
    // The item's bits but the destination's; the destination's (none without one).
    static std::uint8_t ownFactsOf(FileSystemItemMO& item);
    std::uint8_t destinationFactsOf(FileSystemItemMO& item) const;
    void add(const Record& record, int sign);
    Record* find(const FileSystemItemMO* item);

    std::vector<Record> records_; // sorted by item address
    std::array<std::size_t, FactCount> with_ {};
    std::unordered_map<const FileSystemItemMO*, Parent> parents_;
    std::optional<Destination> destination_;
};

} // namespace vistel
