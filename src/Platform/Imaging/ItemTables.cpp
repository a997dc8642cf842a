/*
 * Reads pitm, iref and ipma payloads through Fields, a cursor that fails for good at the first
 * read past the end and then yields zeros. writePropertyAssociations writes the ipma fields in the
 * same order and widths its reader uses, with putBig for big-endian output.
 */
#include "Platform/Imaging/ItemTables.h"

#include "Platform/Imaging/IsoBoxes.h"

namespace vistel {

namespace {

// A box's fields read one after the other, every read checked against the payload's end.
class Fields {
public:
    explicit Fields(std::span<const std::uint8_t> payload) : payload_(payload) { }

    bool ok() const noexcept { return ok_; }
    std::size_t left() const noexcept { return payload_.size() - at_; }
    std::uint64_t take(std::size_t size)
    {
        if (!ok_ || left() < size) {
            ok_ = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value = value << 8 | payload_[at_++];
        return value;
    }

private:
    std::span<const std::uint8_t> payload_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// Only the low `size` bytes are written, highest first: 0x0102 with size 2 gives 01 02, and 300
// with size 1 gives 0x2C.
void putBig(std::vector<std::uint8_t>& out, std::uint64_t value, unsigned size)
{
    for (unsigned i = size; i-- > 0;)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

} // namespace

std::optional<std::uint32_t> readPrimaryItem(std::span<const std::uint8_t> payload)
{
    Fields fields(payload);
    // The version is the top byte of the 4-byte version-and-flags word.
    const std::uint64_t version = fields.take(4) >> 24;
    const std::uint32_t item = std::uint32_t(fields.take(version == 0 ? 2 : 4));
    return fields.ok() ? std::optional(item) : std::nullopt;
}

ItemReferences readItemReferences(std::span<const std::uint8_t> payload)
{
    ItemReferences read;
    // Without its 4-byte version and flags, the payload yields no references and is not whole.
    if (payload.size() < 4) {
        read.whole = false;
        return read;
    }
    const std::size_t idBytes = payload[0] == 0 ? 2 : 4;
    // Child boxes start after the version and flags. Their places count from the payload's start,
    // so box.payload() indexes `payload` directly.
    const IsoBoxList boxes = isoBoxes(payload, 4, payload.size());
    read.whole = boxes.whole;
    for (const IsoBox& box : boxes.boxes) {
        Fields fields(payload.subspan(box.payload(), box.payloadSize()));
        ItemReference reference {box.type, std::uint32_t(fields.take(idBytes)), {}};
        const std::uint64_t count = fields.take(2);
        // Checking the count against the bytes left means the loop below never reads short. With
        // 10 bytes left and 2-byte IDs, at most 5 targets are allowed.
        if (!fields.ok() || count > fields.left() / idBytes) {
            read.damaged.push_back(box.type);
            continue;
        }
        for (std::uint64_t i = 0; i < count; ++i)
            reference.to.push_back(std::uint32_t(fields.take(idBytes)));
        read.references.push_back(std::move(reference));
    }
    return read;
}

std::optional<PropertyAssociations> readPropertyAssociations(std::span<const std::uint8_t> payload)
{
    Fields fields(payload);
    PropertyAssociations read;
    read.version = std::uint8_t(fields.take(1));
    read.flags = std::uint32_t(fields.take(3));
    const std::uint64_t count = fields.take(4);
    // Bit 0 of the flags selects 2-byte property indexes.
    const std::size_t idBytes = read.version < 1 ? 2 : 4, indexBytes = read.wideIndexes() ? 2 : 1;
    // Items are read one by one, so a huge stored count allocates nothing in advance and ends at
    // the first failed read.
    for (std::uint64_t i = 0; fields.ok() && i < count; ++i) {
        ItemAssociations item {std::uint32_t(fields.take(idBytes)), {}};
        const std::uint64_t entries = fields.take(1);
        // With 3 bytes left and 1-byte indexes, at most 3 entries pass.
        if (entries > fields.left() / indexBytes)
            return std::nullopt;
        for (std::uint64_t j = 0; j < entries; ++j)
            item.entries.push_back(std::uint16_t(fields.take(indexBytes)));
        read.items.push_back(std::move(item));
    }
    // A short item number or entry count clears ok and yields none.
    if (!fields.ok())
        return std::nullopt;
    // Any bytes left over make the result not exact, though it is still returned.
    read.exact = fields.left() == 0;
    return read;
}

std::vector<std::uint8_t> writePropertyAssociations(const PropertyAssociations& associations)
{
    std::vector<std::uint8_t> out;
    putBig(out, associations.version, 1);
    putBig(out, associations.flags, 3);
    // The reader's widths apply: a 4-byte item count, a 1-byte entry count, and item numbers and
    // indexes sized by version and flags.
    putBig(out, associations.items.size(), 4);
    for (const ItemAssociations& item : associations.items) {
        putBig(out, item.item, associations.version < 1 ? 2 : 4);
        putBig(out, item.entries.size(), 1);
        for (const std::uint16_t entry : item.entries)
            putBig(out, entry, associations.wideIndexes() ? 2 : 1);
    }
    return out;
}

} // namespace vistel
