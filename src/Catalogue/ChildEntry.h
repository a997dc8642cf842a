#pragma once
// ChildEntry: the fields of one child dictionary of a folder's listing (UpdaterThreads.h), as the
// main thread reads them when it applies the listing: found in one walk over its entries (both it
// and the table of keys are sorted by key) instead of one search per field. The catalogue's own.

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>

#include "Catalogue/FileIdentity.h"
#include "Catalogue/UpdaterThreads.h"
#include "Platform/Value.h"

namespace vistel {

class ChildEntry {
public:
    enum Field {
        ContentKind, CreationDate, Device, DisplayName, FileKind, IconData, Inode, IsBundle, IsLocked, IsWritable,
        ModificationDate, Name, Size, ThumbnailLargeData, Type, Visible, FieldCount
    };
    explicit ChildEntry(const Value& entry)
    {
        using namespace updater;
        static constexpr std::string_view keys[FieldCount] = {
            kContentKind, kCreationDate, kDevice, kDisplayName, kFileKind, kIconData, kInode, kIsBundle, kIsLocked,
            kIsWritable, kModificationDate, kName, kSize, kThumbnailLargeData, kType, kVisible};
        static_assert(std::is_sorted(std::begin(keys), std::end(keys)));
        const Value::DictionaryType& entries = entry.asDictionary();
        auto it = entries.begin();
        for (int field = 0; field < FieldCount && it != entries.end();) {
            const int order = std::string_view(it->first).compare(keys[field]);
            if (order == 0)
                fields_[field++] = &(it++)->second;
            else if (order < 0)
                ++it;
            else
                ++field;
        }
    }
    // Null when the entry does not have the field.
    const Value& operator[](Field field) const
    {
        static const Value none;
        return fields_[field] ? *fields_[field] : none;
    }
    bool contains(Field field) const { return fields_[field] != nullptr; }
    // The entry's file, when the listing read it.
    std::optional<FileIdentity> identity() const
    {
        if (!contains(Device) || !contains(Inode))
            return std::nullopt;
        return FileIdentity {static_cast<std::uint64_t>((*this)[Device].toInt64()),
                             static_cast<std::uint64_t>((*this)[Inode].toInt64())};
    }
    std::optional<Date> date(Field field) const
    {
        return (*this)[field].isDate() ? std::optional<Date>((*this)[field].toDate()) : std::nullopt;
    }

private:
    const Value* fields_[FieldCount] = {};
};

} // namespace vistel
