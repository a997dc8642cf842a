#include "HEIFGrid.h"

#include <map>
#include <set>
#include <span>

#include "Boxes.h"
#include "ImageCodec.h"
#include "Platform/Imaging/ItemLocations.h"
#include "Platform/Imaging/ItemTables.h"

namespace vistel::codec {

namespace {

// What the metadata box says of its items.
struct GridItems {
    std::uint32_t primary = 0;
    bool hasPrimary = false;
    std::map<std::uint32_t, std::uint32_t> types;                     // item → its type
    std::map<std::uint32_t, std::vector<std::uint32_t>> derivedFrom; // grid → its tiles ("dimg")
    std::vector<Box> properties;                                      // the property container, in order
    std::map<std::uint32_t, std::vector<std::uint32_t>> associated;   // item → its properties (from 1)
    std::map<std::uint32_t, ItemLocation> locations;
    const std::uint8_t* itemData = nullptr; // the metadata box's own data ("idat")
    std::size_t itemDataSize = 0;
};

// The item types of an "iinf" payload (at least 6 bytes): false when it is cut short.
bool readItemTypes(const Box& box, GridItems& items)
{
    const std::uint8_t* p = box.payload;
    const std::size_t skip = p[0] == 0 ? 6 : 8;
    if (box.size < skip)
        return false;
    for (const Box& infe : childBoxes(p + skip, box.size - skip)) {
        if (infe.type != fourcc("infe") || infe.size < 1)
            continue;
        const std::uint8_t* e = infe.payload;
        if (e[0] == 2 && infe.size >= 12)
            items.types[read16(e + 4, false)] = read32(e + 8, false);
        else if (e[0] == 3 && infe.size >= 14)
            items.types[read32(e + 4, false)] = read32(e + 10, false);
    }
    return true;
}

// The property container and the items' associations of an "iprp" payload: false when the
// associations are damaged.
bool readItemProperties(const Box& box, GridItems& items)
{
    for (const Box& part : childBoxes(box.payload, box.size)) {
        if (part.type == fourcc("ipco")) {
            items.properties = childBoxes(part.payload, part.size);
        } else if (part.type == fourcc("ipma")) {
            const auto associations = readPropertyAssociations({part.payload, part.size});
            if (!associations)
                return false;
            for (const ItemAssociations& item : associations->items) {
                auto& list = items.associated[item.item];
                for (const std::uint16_t entry : item.entries)
                    list.push_back(std::uint32_t(associations->indexOf(entry)));
            }
        }
    }
    return true;
}

bool readGridItems(const Box& meta, GridItems& items)
{
    if (meta.size < 4)
        return false;
    for (const Box& box : childBoxes(meta.payload + 4, meta.size - 4)) {
        const std::span<const std::uint8_t> payload(box.payload, box.size);
        if (box.type == fourcc("pitm")) {
            const std::optional<std::uint32_t> primary = readPrimaryItem(payload);
            if (!primary)
                return false;
            items.primary = *primary;
            items.hasPrimary = true;
        } else if (box.type == fourcc("iinf") && box.size >= 6) {
            if (!readItemTypes(box, items))
                return false;
        } else if (box.type == fourcc("iref")) {
            for (const ItemReference& reference : readItemReferences(payload).references) {
                if (reference.type == fourcc("dimg")) {
                    auto& to = items.derivedFrom[reference.from];
                    to.insert(to.end(), reference.to.begin(), reference.to.end());
                }
            }
        } else if (box.type == fourcc("iprp")) {
            if (!readItemProperties(box, items))
                return false;
        } else if (box.type == fourcc("iloc")) {
            ItemLocationBox locations(payload);
            ItemLocation location;
            while (locations.next(location))
                items.locations[location.item] = location;
            if (!locations.ok())
                return false;
        } else if (box.type == fourcc("idat")) {
            items.itemData = box.payload;
            items.itemDataSize = box.size;
        }
    }
    return items.hasPrimary;
}

// The item tables of the file's metadata box: false where it has none, names no primary item, or
// they are damaged.
bool readFileItems(const std::uint8_t* bytes, std::size_t size, GridItems& items)
{
    for (const Box& box : childBoxes(bytes, size)) {
        if (box.type == fourcc("meta"))
            return readGridItems(box, items);
    }
    return false;
}

// The item's properties of `type`.
std::vector<const Box*> propertiesOf(const GridItems& items, std::uint32_t item, std::uint32_t type)
{
    std::vector<const Box*> found;
    const auto list = items.associated.find(item);
    if (list == items.associated.end())
        return found;
    for (const std::uint32_t index : list->second) {
        if (index >= 1 && index <= items.properties.size() && items.properties[index - 1].type == type)
            found.push_back(&items.properties[index - 1]);
    }
    return found;
}

// Mirrored or cropped, or (unless `turnsAllowed`) turned.
bool transformed(const GridItems& items, std::uint32_t item, bool turnsAllowed)
{
    for (const std::uint32_t type : { fourcc("irot"), fourcc("imir"), fourcc("clap") }) {
        if ((!turnsAllowed || type != fourcc("irot")) && !propertiesOf(items, item, type).empty())
            return true;
    }
    return false;
}

// The item's data appended to `out`, at most `room` bytes of it: false when it does not lie in
// this file or the metadata box's own data, or is larger.
bool appendItemData(const GridItems& items, std::uint32_t item, const std::uint8_t* bytes, std::size_t size,
    std::size_t room, std::vector<std::uint8_t>& out)
{
    const auto found = items.locations.find(item);
    if (found == items.locations.end() || found->second.reference != 0)
        return false;
    const ItemLocation& location = found->second;
    const std::uint8_t* source = nullptr;
    std::size_t sourceSize = 0;
    if (location.construction == 0) {
        source = bytes;
        sourceSize = size;
    } else if (location.construction == 1 && items.itemData) {
        source = items.itemData;
        sourceSize = items.itemDataSize;
    } else {
        return false;
    }
    std::size_t taken = 0;
    for (const ItemExtent& extent : location.extents) {
        const std::uint64_t start = location.base + extent.offset;
        if (start < location.base || start > sourceSize)
            return false;
        const std::uint64_t length = extent.length == 0 ? sourceSize - start : extent.length;
        if (length > sourceSize - start || length > room - taken)
            return false;
        out.insert(out.end(), source + start, source + start + length);
        taken += std::size_t(length);
    }
    return !location.extents.empty();
}

// Whether a colour property leaves the samples as libheif takes them without one: BT.601 in
// full range (an ICC profile says nothing of the samples' matrix).
bool bt601FullRange(const Box& colour)
{
    if (colour.size < 4 || read32(colour.payload, false) != fourcc("nclx"))
        return true;
    if (colour.size < 11)
        return false;
    const std::uint16_t matrix = read16(colour.payload + 8, false);
    return (matrix == 2 || matrix == 5 || matrix == 6) && (colour.payload[10] & 0x80) != 0;
}

// The tile's parameter sets, from its HEVC configuration, each after its length in 4 bytes:
// false when the configuration is damaged, or its picture's units have lengths of other than 4
// bytes.
bool appendParameterSets(const Box& configuration, std::vector<std::uint8_t>& out)
{
    const std::uint8_t* p = configuration.payload;
    const std::size_t n = configuration.size;
    if (n < 23 || (p[21] & 3) != 3)
        return false;
    std::size_t at = 23;
    for (unsigned array = 0; array < p[22]; ++array) {
        if (at + 3 > n)
            return false;
        const unsigned count = read16(p + at + 1, false);
        at += 3;
        for (unsigned i = 0; i < count; ++i) {
            if (at + 2 > n)
                return false;
            const std::size_t length = read16(p + at, false);
            at += 2;
            if (length > n - at)
                return false;
            out.insert(out.end(), { 0, 0, std::uint8_t(length >> 8), std::uint8_t(length) });
            out.insert(out.end(), p + at, p + at + length);
            at += length;
        }
    }
    return true;
}

} // namespace

std::optional<HEIFGrid> readHEIFGrid(const std::uint8_t* bytes, std::size_t size)
{
    GridItems items;
    if (!bytes || !readFileItems(bytes, size, items) || items.types[items.primary] != fourcc("grid")
        || transformed(items, items.primary, true))
        return std::nullopt;
    const auto turns = propertiesOf(items, items.primary, fourcc("irot"));
    if (turns.size() > 1 || (turns.size() == 1 && turns[0]->size < 1))
        return std::nullopt;

    // The grid's description: version 0, flags (1: 32-bit sides), rows and columns less one,
    // the picture's sides.
    std::vector<std::uint8_t> description;
    if (!appendItemData(items, items.primary, bytes, size, 64, description) || description.size() < 8 || description[0] != 0)
        return std::nullopt;
    HEIFGrid grid;
    grid.turns = turns.empty() ? 0 : turns[0]->payload[0] & 3u;
    grid.rows = description[2] + 1u;
    grid.columns = description[3] + 1u;
    if (description[1] & 1) {
        if (description.size() < 12)
            return std::nullopt;
        grid.width = read32(description.data() + 4, false);
        grid.height = read32(description.data() + 8, false);
    } else {
        grid.width = read16(description.data() + 4, false);
        grid.height = read16(description.data() + 6, false);
    }
    const auto& tiles = items.derivedFrom[items.primary];
    if (grid.width == 0 || grid.height == 0 || tiles.size() != std::size_t(grid.rows) * grid.columns)
        return std::nullopt;

    // The tiles hold at most the file's bytes (and their parameter sets): no tile's data is
    // counted twice, however the item locations point.
    std::size_t room = size;
    for (const std::uint32_t tile : tiles) {
        if (items.types[tile] != fourcc("hvc1") || transformed(items, tile, false))
            return std::nullopt;
        const auto configurations = propertiesOf(items, tile, fourcc("hvcC"));
        const auto sizes = propertiesOf(items, tile, fourcc("ispe"));
        if (configurations.size() != 1 || sizes.size() != 1 || sizes[0]->size < 12)
            return std::nullopt;
        for (const Box* colour : propertiesOf(items, tile, fourcc("colr"))) {
            if (!bt601FullRange(*colour))
                return std::nullopt;
        }
        const std::uint32_t width = read32(sizes[0]->payload + 4, false), height = read32(sizes[0]->payload + 8, false);
        if (grid.tiles.empty()) {
            grid.tileWidth = width;
            grid.tileHeight = height;
        } else if (width != grid.tileWidth || height != grid.tileHeight) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> units;
        if (!appendParameterSets(*configurations[0], units))
            return std::nullopt;
        const std::size_t before = units.size();
        if (!appendItemData(items, tile, bytes, size, room, units))
            return std::nullopt;
        room -= units.size() - before;
        grid.tiles.push_back(std::move(units));
    }
    // Even sides, which cover the picture.
    if (grid.tileWidth == 0 || grid.tileHeight == 0 || grid.tileWidth % 2 || grid.tileHeight % 2
        || std::uint64_t(grid.tileWidth) * grid.columns < grid.width || std::uint64_t(grid.tileHeight) * grid.rows < grid.height)
        return std::nullopt;
    return grid;
}

std::optional<std::uint32_t> primaryCoding(const std::uint8_t* bytes, std::size_t size)
{
    GridItems items;
    if (!bytes || !readFileItems(bytes, size, items))
        return std::nullopt;
    // Every item the primary one is made of, each once (a derivation may name an item twice, or
    // come back to itself), down to the coded pictures.
    std::set<std::uint32_t> seen { items.primary };
    std::vector<std::uint32_t> pending { items.primary };
    std::uint32_t shared = 0;
    while (!pending.empty()) {
        const std::uint32_t item = pending.back();
        pending.pop_back();
        const auto type = items.types.find(item);
        if (type == items.types.end())
            return std::nullopt;
        if (type->second == fourcc("grid") || type->second == fourcc("iovl") || type->second == fourcc("iden")) {
            const auto inputs = items.derivedFrom.find(item);
            if (inputs == items.derivedFrom.end() || inputs->second.empty())
                return std::nullopt;
            for (const std::uint32_t input : inputs->second) {
                if (seen.insert(input).second)
                    pending.push_back(input);
            }
        } else if (shared != 0 && type->second != shared) {
            return 0;
        } else {
            shared = type->second;
        }
    }
    return shared == 0 ? std::nullopt : std::optional<std::uint32_t>(shared);
}

} // namespace vistel::codec
