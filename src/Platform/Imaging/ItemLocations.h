#pragma once
// ItemLocations: the item location box ("iloc") of an ISO media file (HEIF, AVIF), read field by
// field: its version, the sizes of its offset, length, base offset and index fields, the number
// of items, and for each item its construction method, data reference, base offset and extents.
//
// Every field is checked against the box's end. A box of a version past 2, or one whose offset,
// length, base offset or index fields are not 0, 4 or 8 bytes long (the only sizes the format
// has), is damaged and not read. The readers of a HEIF's data (where a picture's file ends, the
// turn that moves the data after a grown metadata box) read the box here, one item at a time,
// and learn where each base offset and extent offset lies in it, to write it anew.
//
// The reader holds a pointer into the caller's bytes, which must outlive it. Pure reading of the
// bytes given: any thread, one reader per thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vistel {

// The sizes in bytes (0, 4 or 8) of the number fields of an item location box.
struct ItemLocationFields {
    unsigned version = 0;
    unsigned offsetSize = 0;
    unsigned lengthSize = 0;
    unsigned baseSize = 0;
    unsigned indexSize = 0; // 0 in version 0
};

struct ItemExtent {
    std::uint64_t offset = 0;  // from the item's base offset
    std::uint64_t length = 0;  // 0: up to the end of the data source
    std::size_t offsetAt = 0;  // where its offset field lies in the box's payload
};

struct ItemLocation {
    std::uint32_t item = 0;
    unsigned construction = 0;   // 0: by file offsets; 1: in the metadata box's own data; 2: in another item
    std::uint16_t reference = 0; // the data reference: 0 is this file
    std::uint64_t base = 0;
    std::size_t baseAt = 0;      // where its base offset field lies in the box's payload
    std::vector<ItemExtent> extents;

    // Its data lies in this file, at file offsets.
    bool inThisFile() const noexcept { return construction == 0 && reference == 0; }
};

// A reader of an item location box's payload (the bytes after the box's header, from its
// version and flags on). Extents whose fields all take no bytes are one and the same extent: an
// item keeps one of them (so that a box of a few bytes cannot describe millions of them).
class ItemLocationBox {
public:
    explicit ItemLocationBox(std::span<const std::uint8_t> payload);

    // False once the box is found damaged: its header, or an item read so far.
    bool ok() const noexcept { return ok_; }
    const ItemLocationFields& fields() const noexcept { return fields_; }
    // Reads the next item into `location`: false after the last one, or when the box is damaged
    // there (ok() then says false).
    bool next(ItemLocation& location);

private:
    std::uint64_t take(unsigned size);

    std::span<const std::uint8_t> payload_;
    std::size_t at_ = 0;
    ItemLocationFields fields_;
    std::uint64_t items_ = 0;
    std::uint64_t read_ = 0;
    bool ok_ = true;
};

} // namespace vistel
