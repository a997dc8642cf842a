/*
 * Answers the navigation history's queries from three plain containers: `rows` in order, `parents`
 * keyed by object address, and `selected` row indexes. Every selection path (`historySelectRows`,
 * `select`, `selectItems`) replaces `selected` and then posts the selection notification from
 * `sender` synchronously, so the history reacts before the call returns. `RecordingCell` keeps the
 * last tooltip and enabled flag set for each of three segments.
 */
#pragma once
// A stand-in sidebar and navigation control for the navigation history's tests.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Application/BrowseMode/BrowserPanelHistory.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Platform/NotificationCenter.h"

namespace vistel::test {

// A sidebar: rows of items in order, a parent per item, the selected rows. Selecting posts
// "BrowserPanelSelectionChangedNotification" at once, as the sidebar does.
class FakeSidebar : public IBrowserPanelHistorySource {
public:
    // The same object is posted as the notification's sender and returned by
    // `historyNotificationSender`, so the two always match.
    struct Sender : Object { };
    // A named row that is a file-system item without a catalogue (a place).
    struct Place : Object {
        explicit Place(std::string n) : name(std::move(n)) { }
        std::string name;
    };

    const Object* historyNotificationSender() const override { return sender.get(); }
    std::vector<Ref<Object>> historySelectedItems() const override
    {
        // Rows are reported in ascending order whatever order they were selected in. Out-of-range
        // rows and rows that are neither `FileSystemItemMO` nor `Place` are dropped: selected {3,
        // -1, 0} gives rows 0 then 3.
        std::vector<int> sorted = selected;
        std::sort(sorted.begin(), sorted.end());
        std::vector<Ref<Object>> items;
        for (int row : sorted)
            if (row >= 0 && std::size_t(row) < rows.size() && isFileSystemItem(rows[std::size_t(row)].get()))
                items.push_back(rows[std::size_t(row)]);
        return items;
    }
    bool historyIsFileSystemItem(const Object& item) const override { return isFileSystemItem(&item); }
    std::string historyItemName(const Object& item) const override
    {
        if (auto* place = dynamic_cast<const Place*>(&item))
            return place->name;
        auto* fs = dynamic_cast<const FileSystemItemMO*>(&item);
        // Any other object, such as a group row, is named "group".
        return fs ? fs->name() : "group";
    }
    Ref<Object> historyParentForItem(const Object& item) const override
    {
        auto found = parents.find(&item);
        // Items with no entry answer a null `Ref`.
        return found == parents.end() ? Ref<Object>() : found->second;
    }
    int historyRevealItem(const Object& item) override
    {
        // Counted even when the item is not found, in which case the answer is -1.
        ++reveals;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].get() == &item)
                return int(i);
        return -1;
    }
    void historySelectRows(const std::vector<int>& newRows) override { select(newRows); }

    void select(std::vector<int> newRows)
    {
        selected = std::move(newRows);
        NotificationCenter::defaultCenter().postNotificationName(BrowserPanelSelectionChangedNotification, sender);
    }
    void selectItems(const std::vector<Ref<FileSystemItemMO>>& items)
    {
        std::vector<int> found;
        // Each item costs one reveal; an item not in `rows` adds -1, which `historySelectedItems`
        // later drops.
        for (const auto& item : items)
            found.push_back(historyRevealItem(*item));
        select(found);
    }
    int rowOf(const Object* item) const
    {
        // Same search as `historyRevealItem` but leaves `reveals` untouched.
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].get() == item)
                return int(i);
        return -1;
    }
    static bool isFileSystemItem(const Object* item)
    {
        return dynamic_cast<const FileSystemItemMO*>(item) || dynamic_cast<const Place*>(item);
    }

    Ref<Object> sender = makeRef<Sender>();
    std::vector<Ref<Object>> rows;
    std::map<const Object*, Ref<Object>> parents;
    std::vector<int> selected;
    int reveals = 0;
};

class RecordingCell : public NavigationToolbarCell {
public:
    void setToolTipForSegment(const std::string& toolTip, int segment) override { toolTips[segment] = toolTip; }
    void setEnabledForSegment(bool enabled, int segment) override { this->enabled[segment] = enabled; }
    std::string toolTips[3];
    // All segments start enabled, so a segment never set reads as enabled.
    bool enabled[3] = {true, true, true};
};

} // namespace vistel::test
