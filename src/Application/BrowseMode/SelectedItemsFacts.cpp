/*
 * Keeps the selection's records sorted by item address, with per-fact and per-parent counts that
 * add keeps in step with them. assign rebuilds everything from a new selection and reuses the
 * destination bits of items that were already selected. itemChanged reads one record again, and
 * useDestination works out the destination bits of every record and recounts them. Destination
 * bits are only worked out when a destination is set.
 */
#include "Application/BrowseMode/SelectedItemsFacts.h"

#include <algorithm>

#include "Application/BrowseMode/BrowsingUAHandler.h"

namespace vistel {

std::uint8_t SelectedItemsFacts::ownFactsOf(FileSystemItemMO& item)
{
    std::uint8_t facts = 0;
    if (BrowsingUAHandler::canRotateItem(item))
        facts |= Rotatable;
    if (BrowsingUAHandler::canPrintItem(item))
        facts |= Printable;
    if (BasicUIHandler::isItemCanBeDeletedInt(&item, false))
        facts |= Deletable;
    return facts;
}

std::uint8_t SelectedItemsFacts::destinationFactsOf(FileSystemItemMO& item) const
{
    // Without a destination both destination bits stay clear, so allHave(Sendable) is false for
    // any non-empty selection.
    if (!destination_)
        return 0;
    const std::string path = item.fullPath();
    // An empty path leaves HasPath clear, but the path is still handed to canSendItemTo.
    std::uint8_t facts = path.empty() ? 0 : HasPath;
    if (BrowsingUAHandler::canSendItemTo(item, path, *destination_))
        facts |= Sendable;
    return facts;
}

// A sign of +1 counts the record in and -1 takes it out. Callers pair the two around any change of
// a record's facts or parent, so the counts always match records_.
void SelectedItemsFacts::add(const Record& record, int sign)
{
    // Example: facts Rotatable|Deletable (bits 0 and 2) change with_[0] and with_[2] only.
    for (int bit = 0; bit < FactCount; ++bit)
        if (record.facts & (1 << bit)) {
            if (sign > 0)
                ++with_[std::size_t(bit)];
            else
                --with_[std::size_t(bit)];
        }
    // A null parent is a key like any other, so items without a parent are counted under null.
    auto parent = parents_.find(record.parent);
    if (sign > 0) {
        if (parent == parents_.end())
            parent = parents_.emplace(record.parent, Parent {Ref<FileSystemItemMO>(record.parent), 0}).first;
        ++parent->second.count;
    } else if (parent != parents_.end() && --parent->second.count == 0) {
        parents_.erase(parent);
    }
}

SelectedItemsFacts::Record* SelectedItemsFacts::find(const FileSystemItemMO* item)
{
    // A binary search, which relies on records_ staying sorted by address; the equality check
    // below rejects a near miss.
    auto at = std::lower_bound(records_.begin(), records_.end(), item,
                               [](const Record& record, const FileSystemItemMO* wanted) { return record.item.get() < wanted; });
    return at != records_.end() && at->item.get() == item ? &*at : nullptr;
}

void SelectedItemsFacts::assign(const std::vector<Ref<FileSystemItemMO>>& items)
{
    // The old records are moved out before clear so that their destination bits can be reused.
    std::vector<Record> old = std::move(records_);
    clear();
    records_.reserve(items.size());
    for (const Ref<FileSystemItemMO>& item : items)
        if (item)
            records_.push_back(Record {item, nullptr, 0});
    const auto byAddress = [](const Record& a, const Record& b) { return a.item.get() < b.item.get(); };
    std::sort(records_.begin(), records_.end(), byAddress);
    // What the destination's bits cost (the file system) is paid again only for new items: an
    // item that stayed keeps them, as a change of it would have been read.
    auto kept = old.begin();
    for (Record& record : records_) {
        Ref<FileSystemItemMO> parent = record.item->parent();
        record.parent = parent.get();
        // Both lists are sorted by address, so each search in old starts from the previous match
        // rather than from the start.
        kept = std::lower_bound(kept, old.end(), record, byAddress);
        const bool stayed = kept != old.end() && kept->item == record.item;
        // destination_ survives clear, so the bits kept from an old record were worked out against
        // the current destination. Only Rotatable, Printable and Deletable are read again for an
        // item that stayed.
        record.facts = std::uint8_t(ownFactsOf(*record.item)
                                    | (stayed ? kept->facts & (Sendable | HasPath) : destinationFactsOf(*record.item)));
        add(record, +1);
    }
}

void SelectedItemsFacts::clear()
{
    records_.clear();
    with_ = {};
    parents_.clear();
}

bool SelectedItemsFacts::itemChanged(FileSystemItemMO* item)
{
    Record* record = find(item);
    if (!record)
        return false;
    // The record is counted out with its old bits and parent before they change, then counted back
    // in.
    add(*record, -1);
    // This local Ref keeps the new parent alive until add holds it in parents_.
    Ref<FileSystemItemMO> parent = item->parent();
    record->parent = parent.get();
    record->facts = std::uint8_t(ownFactsOf(*item) | destinationFactsOf(*item));
    add(*record, +1);
    return true;
}

void SelectedItemsFacts::useDestination(const Destination& destination)
{
    // Destinations compare member by member; an equal one means the bits are current, so the file
    // system is not read.
    if (destination_ == destination)
        return;
    destination_ = destination;
    // Only the two destination counters are reset and recounted. Own bits and parents do not
    // depend on the destination.
    with_[std::size_t(indexOf(Sendable))] = 0;
    with_[std::size_t(indexOf(HasPath))] = 0;
    for (Record& record : records_) {
        record.facts = std::uint8_t((record.facts & ~(Sendable | HasPath)) | destinationFactsOf(*record.item));
        with_[std::size_t(indexOf(Sendable))] += (record.facts & Sendable) != 0;
        with_[std::size_t(indexOf(HasPath))] += (record.facts & HasPath) != 0;
    }
}

} // namespace vistel
