#pragma once
// ItemTables: the item tables of an ISO media file's metadata box (HEIF, AVIF) beside its item
// locations (ItemLocations.h), read field by field: the primary item ("pitm"), the references
// between items ("iref": a grid's tiles, a thumbnail's picture) and the items' property
// associations ("ipma"). The readers of a HEIF's structure (the grid the HEIF codec decodes
// itself, the coding of the primary picture, the lossless turn) read them here.
//
// Every field is checked against its box's end. The readers are as lenient as a decoder: what
// can be read is read, and each answer says whether its box was laid out exactly as the format
// has it (`whole`, `exact`, `damaged`), so that a writer that writes the box anew (the turn) refuses one it
// could not write back as it was. The association count of an item is a whole byte; the top
// bit of each association (not of the count) says the property is essential.
//
// Pure reading of the bytes given: any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vistel {

// The primary item of a "pitm" payload (version and flags, then the item: 16 bits in version
// 0, 32 after); none when the payload is shorter.
std::optional<std::uint32_t> readPrimaryItem(std::span<const std::uint8_t> payload);

struct ItemReference {
    std::uint32_t type = 0; // "dimg", "thmb", "cdsc", ...
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};

struct ItemReferences {
    std::vector<ItemReference> references; // in the order of their boxes
    bool whole = true; // the payload holds its version and flags, then whole boxes only
    std::vector<std::uint32_t> damaged; // the types of the reference boxes left out

};

// The references of an "iref" payload (version and flags: 16-bit item numbers in version 0,
// 32-bit after; then a box per reference). A reference box whose items run past it, or too
// short for its header, is left out; the boxes end at the first that does not fit.
ItemReferences readItemReferences(std::span<const std::uint8_t> payload);

// One item's property associations, each as stored: the essential bit at the top (0x80, or
// 0x8000 with wide indexes) and the one-based index of the property in the container.
struct ItemAssociations {
    std::uint32_t item = 0;
    std::vector<std::uint16_t> entries;
};

struct PropertyAssociations {
    std::uint8_t version = 0; // 0: 16-bit item numbers; 1 and more: 32-bit
    std::uint32_t flags = 0;  // 1: 15-bit property indexes (else 7-bit)
    std::vector<ItemAssociations> items; // as stored, an item listed twice twice
    bool exact = true; // the items end where the payload does (no bytes after them)

    bool wideIndexes() const noexcept { return flags & 1; }
    std::uint16_t indexMask() const noexcept { return wideIndexes() ? 0x7FFF : 0x7F; }
    std::uint16_t essentialBit() const noexcept { return wideIndexes() ? 0x8000 : 0x80; }
    // The one-based property index of an association.
    std::size_t indexOf(std::uint16_t entry) const noexcept { return entry & indexMask(); }
};

// The associations of an "ipma" payload; none when it is shorter than its header or an item's
// associations run past its end.
std::optional<PropertyAssociations> readPropertyAssociations(std::span<const std::uint8_t> payload);

// The payload of an "ipma" box laid out anew (its version, flags and items as given): what the
// reader gives back for it, and for an exact payload its very bytes. An item keeps at most 255
// associations (the count is a byte); the caller keeps within that.
std::vector<std::uint8_t> writePropertyAssociations(const PropertyAssociations& associations);

} // namespace vistel
