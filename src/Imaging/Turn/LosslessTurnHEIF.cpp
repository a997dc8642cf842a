// The HEIF turn: the coded picture is never touched. A HEIF file says how its picture is shown
// through transform properties of the image item ("irot": a number of quarter turns
// anticlockwise, "imir": a mirror), applied in the order the item lists them. The turn sets the
// new angle in the primary image's (and each of its thumbnails') own "irot" property where only
// turned items use it, so that the file keeps its length. Otherwise it appends an "irot"
// property with the new angle to the property container and points the item's rotation at it,
// or lists it for an item without one (before a mirror, where the picture has one); the
// metadata box then grows by a few bytes, and the item locations after it (the coded data in
// "mdat") move by as many.

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "Platform/Imaging/IsoBoxes.h"
#include "Platform/Imaging/ItemLocations.h"
#include "Platform/Imaging/ItemTables.h"
#include "Imaging/Turn/LosslessTurn.h"

namespace vistel {

namespace heifturn {

using losslessturn::readBig;
using losslessturn::writeBig;

constexpr std::uint32_t fourcc(const char (&c)[5]) { return boxType(c); }

void appendBig(TurnBytes& out, std::uint64_t v, std::size_t bytes)
{
    out.resize(out.size() + bytes);
    writeBig(out.data() + out.size() - bytes, v, bytes);
}

using Box = IsoBox;

// The boxes in [begin, end), every one within it; none when one does not fit. A box whose size
// needs 64 bits is accepted only when `wide` (the top level: a large "mdat").
std::optional<std::vector<Box>> boxesIn(std::span<const std::uint8_t> f, std::size_t begin, std::size_t end, bool wide)
{
    IsoBoxRules rules;
    rules.wide = wide;
    IsoBoxList list = isoBoxes(f, begin, end, rules);
    if (!list.whole)
        return std::nullopt;
    return std::move(list.boxes);
}

const Box* find(const std::vector<Box>& boxes, std::uint32_t type) { return findIsoBox(boxes, type); }

std::span<const std::uint8_t> payloadOf(std::span<const std::uint8_t> f, const Box& box)
{
    return f.subspan(box.payload(), box.payloadSize());
}

using Associations = ItemAssociations;
using PropertyMap = PropertyAssociations;

TurnBytes writePropertyMap(const PropertyMap& map)
{
    TurnBytes out(8, 0);
    const std::vector<std::uint8_t> payload = writePropertyAssociations(map);
    out.insert(out.end(), payload.begin(), payload.end());
    writeBig(out.data(), out.size(), 4);
    writeBig(out.data() + 4, fourcc("ipma"), 4);
    return out;
}

// The primary item and the thumbnails of it (their "thmb" references).
std::optional<std::set<std::uint32_t>> turnedItems(std::span<const std::uint8_t> f, const std::vector<Box>& meta)
{
    const Box* pitm = find(meta, fourcc("pitm"));
    const std::optional<std::uint32_t> primary = pitm ? readPrimaryItem(payloadOf(f, *pitm)) : std::nullopt;
    if (!primary)
        return std::nullopt;
    std::set<std::uint32_t> items {*primary};
    const Box* iref = find(meta, fourcc("iref"));
    if (!iref)
        return items;
    // Read as the decoder reads it, but whole where it counts: no thumbnail left unturned.
    const ItemReferences references = readItemReferences(payloadOf(f, *iref));
    if (!references.whole || std::count(references.damaged.begin(), references.damaged.end(), fourcc("thmb")))
        return std::nullopt;
    for (const ItemReference& reference : references.references)
        if (reference.type == fourcc("thmb") && std::count(reference.to.begin(), reference.to.end(), *primary))
            items.insert(reference.from);
    return items;
}

// Moves the item locations (the "iloc" box, patched in place in `meta`, which starts at
// `metaAt` in the file) that point at or past `movedFrom` in the file by `by` bytes. False when
// a location cannot be moved: its field too narrow, or pointing into the metadata box itself.
bool moveLocations(TurnBytes& meta, std::size_t metaAt, const Box& iloc, std::size_t metaStart, std::size_t movedFrom,
                   std::uint64_t by)
{
    const std::size_t payloadAt = iloc.payload() - metaAt;
    ItemLocationBox box(std::span<const std::uint8_t>(meta.data() + payloadAt, iloc.end - iloc.payload()));
    const unsigned baseSize = box.fields().baseSize, offsetSize = box.fields().offsetSize;
    const auto moved = [&](std::size_t at, std::size_t size, std::uint64_t value) {
        const std::uint64_t limit = size >= 8 ? UINT64_MAX : (std::uint64_t(1) << (8 * size)) - 1;
        if (value > limit - by)
            return false;
        writeBig(meta.data() + payloadAt + at, value + by, size);
        return true;
    };
    ItemLocation location;
    while (box.next(location)) {
        // Only data in this file, located by file offsets, moves.
        if (!location.inThisFile())
            continue;
        const std::uint64_t base = location.base;
        if (baseSize > 0 && base >= movedFrom) {
            if (!moved(location.baseAt, baseSize, base))
                return false;
            continue;
        }
        for (const ItemExtent& extent : location.extents) {
            const std::uint64_t start = base + extent.offset;
            if (start >= movedFrom) {
                if (offsetSize == 0 || !moved(extent.offsetAt, offsetSize, extent.offset))
                    return false;
            } else if (start + extent.length > metaStart && extent.length != 0) {
                return false; // data within the metadata box, or across it
            }
        }
    }
    return box.ok();
}

// The boxes a turn reads and writes: the metadata box and its children, the item properties
// ("iprp": the container "ipco" and the associations "ipma") and the item locations ("iloc").
struct Layout {
    Box meta;
    std::vector<Box> metaChildren;
    Box iprp, iloc;
    std::set<std::uint32_t> items; // the turned ones
    std::vector<Box> properties;   // the children of "iprp"
    std::vector<Box> container;    // the properties in "ipco", in index order
    std::vector<PropertyMap> maps; // each "ipma", in order

    // The type of the property an association names; 0 for an index out of the container.
    std::uint32_t typeOf(std::uint16_t entry, bool wide) const
    {
        const std::size_t index = entry & (wide ? 0x7FFF : 0x7F);
        return index >= 1 && index <= container.size() ? container[index - 1].type : 0;
    }
};

Outcome<Layout> readLayout(std::span<const std::uint8_t> file)
{
    const auto top = boxesIn(file, 0, file.size(), true);
    if (!top || top->empty() || top->front().type != fourcc("ftyp"))
        return losslessturn::damaged("HEIF: damaged box structure");
    if (find(*top, fourcc("moov")))
        return losslessturn::notThisWay(TurnRefusal::PictureSequence, "HEIF: a picture sequence");
    const Box* metaBox = find(*top, fourcc("meta"));
    if (!metaBox || metaBox->end - metaBox->payload() < 4)
        return losslessturn::damaged("HEIF: no metadata box");
    if (metaBox->header != 8)
        return losslessturn::notThisWay(TurnRefusal::Layout, "HEIF: a metadata box of 64-bit size");
    Layout layout;
    layout.meta = *metaBox;
    auto metaChildren = boxesIn(file, layout.meta.payload() + 4, layout.meta.end, false);
    if (!metaChildren)
        return losslessturn::damaged("HEIF: damaged metadata box");
    layout.metaChildren = std::move(*metaChildren);
    const Box* iprp = find(layout.metaChildren, fourcc("iprp"));
    const Box* iloc = find(layout.metaChildren, fourcc("iloc"));
    auto items = turnedItems(file, layout.metaChildren);
    auto properties = iprp ? boxesIn(file, iprp->payload(), iprp->end, false) : std::nullopt;
    if (!iprp || !iloc || !items || !properties)
        return losslessturn::damaged("HEIF: damaged item information");
    layout.iprp = *iprp;
    layout.iloc = *iloc;
    layout.items = std::move(*items);
    layout.properties = std::move(*properties);
    const Box* ipco = find(layout.properties, fourcc("ipco"));
    auto container = ipco ? boxesIn(file, ipco->payload(), ipco->end, false) : std::nullopt;
    if (!container)
        return losslessturn::damaged("HEIF: no item properties");
    layout.container = std::move(*container);
    for (const Box& box : layout.properties)
        if (box.type == fourcc("ipma")) {
            // Written anew, so read only where the bytes after the items would not be lost.
            auto map = readPropertyAssociations(payloadOf(file, box));
            if (!map || !map->exact)
                return losslessturn::damaged("HEIF: damaged property associations");
            layout.maps.push_back(std::move(*map));
        }
    return layout;
}

// The rotations the turn writes: angles set in "irot" properties where they are (one-based
// index -> angle), and new "irot" properties appended to the container (angle -> one-based
// index).
struct Rotations {
    std::map<std::size_t, std::uint8_t> newAngles;
    std::map<std::uint8_t, std::size_t> newProperties;

    std::size_t propertyFor(std::uint8_t angle, std::size_t containerSize)
    {
        auto found = newProperties.find(angle);
        if (found == newProperties.end())
            found = newProperties.emplace(angle, containerSize + newProperties.size() + 1).first;
        return found->second;
    }
};

// Where an item's transform lies among its associations: its first rotation and first mirror,
// and whether a mirror follows the rotation.
struct ItemTransform {
    std::optional<std::size_t> rotation, firstMirror;
    bool mirrorAfterRotation = false;
};

ItemTransform transformOf(const Layout& layout, const Associations& a, bool wide)
{
    ItemTransform transform;
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const std::uint32_t type = layout.typeOf(a.entries[i], wide);
        if (type == fourcc("irot") && !transform.rotation)
            transform.rotation = i;
        if (type == fourcc("imir")) {
            if (!transform.firstMirror)
                transform.firstMirror = i;
            transform.mirrorAfterRotation = transform.mirrorAfterRotation || (transform.rotation && *transform.rotation < i);
        }
    }
    return transform;
}

// Turns one item by `quarter` quarter turns anticlockwise: its own rotation takes the new
// angle where only turned items use it, else the item is pointed at an "irot" of the new angle
// (in place of its rotation, or listed before its first mirror: M R(a) = R(-a) M).
Outcome<> turnItem(std::span<const std::uint8_t> file, const Layout& layout, bool wide, Associations& a,
                   std::uint8_t quarter, const std::set<std::size_t>& usedByOthers, Rotations& rotations)
{
    const std::size_t largest = wide ? 0x7FFF : 0x7F;
    const ItemTransform transform = transformOf(layout, a, wide);
    std::uint8_t angle = quarter;
    std::size_t at = transform.firstMirror.value_or(a.entries.size());
    const bool replaces = transform.rotation.has_value();
    if (transform.rotation) {
        const std::size_t own = a.entries[*transform.rotation] & largest;
        const Box& irot = layout.container[own - 1];
        const bool hasAngle = irot.end > irot.payload();
        const std::uint8_t stored = hasAngle ? file[irot.payload()] & 3 : 0;
        // A mirror after the rotation turns the other way round.
        angle = std::uint8_t((stored + (transform.mirrorAfterRotation ? 4 - quarter : quarter)) & 3);
        at = *transform.rotation;
        if (hasAngle && !usedByOthers.count(own)) {
            const auto set = rotations.newAngles.emplace(own, angle).first;
            if (set->second == angle)
                return {};
        }
    } else if (transform.firstMirror) {
        angle = std::uint8_t((4 - quarter) & 3);
    }
    const std::size_t index = rotations.propertyFor(angle, layout.container.size());
    if (index > largest || (!replaces && a.entries.size() >= 255))
        return losslessturn::notThisWay(TurnRefusal::Layout, "HEIF: too many properties");
    const std::uint16_t entry = std::uint16_t((wide ? 0x8000 : 0x80) | index);
    if (replaces)
        a.entries[at] = entry;
    else
        a.entries.insert(a.entries.begin() + std::ptrdiff_t(at), entry);
    return {};
}

// Every turned item turned (an item listed twice once), the associations in `layout` changed.
Outcome<Rotations> turnItems(std::span<const std::uint8_t> file, Layout& layout, std::uint8_t quarter)
{
    // Properties an item that is not turned uses too: their angle stays.
    std::set<std::size_t> usedByOthers;
    for (const PropertyMap& map : layout.maps)
        for (const Associations& a : map.items)
            if (!layout.items.count(a.item))
                for (const std::uint16_t entry : a.entries)
                    usedByOthers.insert(entry & (map.wideIndexes() ? 0x7FFF : 0x7F));
    Rotations rotations;
    std::set<std::uint32_t> turned;
    for (PropertyMap& map : layout.maps)
        for (Associations& a : map.items) {
            if (!layout.items.count(a.item) || !turned.insert(a.item).second)
                continue;
            if (Outcome<> done = turnItem(file, layout, map.wideIndexes(), a, quarter, usedByOthers, rotations); !done)
                return done.failure();
        }
    if (turned.empty())
        return losslessturn::damaged("HEIF: the picture has no properties");
    return rotations;
}

// The property container `box` (at `boxAt` in `meta`) with its rotations set and the new ones
// appended in index order.
void writeRotations(TurnBytes& meta, std::size_t boxAt, const Box& box, const Layout& layout,
                    const Rotations& rotations)
{
    for (const auto& [index, angle] : rotations.newAngles) {
        const Box& irot = layout.container[index - 1];
        std::uint8_t& stored = meta[boxAt + (irot.payload() - box.at)];
        stored = std::uint8_t((stored & ~3u) | angle);
    }
    std::vector<std::pair<std::size_t, std::uint8_t>> added;
    for (const auto& [angle, index] : rotations.newProperties)
        added.emplace_back(index, angle);
    std::sort(added.begin(), added.end());
    for (const auto& [index, angle] : added) {
        appendBig(meta, 9, 4);
        appendBig(meta, fourcc("irot"), 4);
        meta.push_back(angle);
    }
}

// The metadata box again: its children as they were, but the property container (with the
// new rotations) and the associations; the sizes of the boxes around them grown.
TurnBytes writtenMeta(std::span<const std::uint8_t> file, const Layout& layout, const Rotations& rotations)
{
    const auto copy = [&file](TurnBytes& to, std::size_t from, std::size_t end) {
        to.insert(to.end(), file.begin() + std::ptrdiff_t(from), file.begin() + std::ptrdiff_t(end));
    };
    TurnBytes meta;
    copy(meta, layout.meta.at, layout.meta.payload() + 4);
    for (const Box& child : layout.metaChildren) {
        if (child.type != fourcc("iprp")) {
            copy(meta, child.at, child.end);
            continue;
        }
        const std::size_t iprpAt = meta.size();
        copy(meta, child.at, child.payload());
        std::size_t map = 0;
        for (const Box& box : layout.properties) {
            if (box.type == fourcc("ipma")) {
                const TurnBytes written = writePropertyMap(layout.maps[map++]);
                meta.insert(meta.end(), written.begin(), written.end());
                continue;
            }
            const std::size_t boxAt = meta.size();
            copy(meta, box.at, box.end);
            if (box.type != fourcc("ipco"))
                continue;
            writeRotations(meta, boxAt, box, layout, rotations);
            writeBig(meta.data() + boxAt, meta.size() - boxAt, 4);
        }
        writeBig(meta.data() + iprpAt, meta.size() - iprpAt, 4);
    }
    writeBig(meta.data(), meta.size(), 4);
    return meta;
}

} // namespace heifturn

Outcome<HEIFTurn> turnHEIF(std::span<const std::uint8_t> file, Turn turn)
{
    using namespace heifturn;
    if (turn.mirrors())
        return losslessturn::notThisWay(TurnRefusal::Mirror, "HEIF: a mirror");
    Outcome<Layout> layout = readLayout(file);
    if (!layout)
        return layout.failure();
    const Outcome<Rotations> rotations
        = turnItems(file, layout.value(), std::uint8_t(turn.quarterTurnsAnticlockwise())); // as irot counts
    if (!rotations)
        return rotations.failure();
    TurnBytes newMeta = writtenMeta(file, layout.value(), rotations.value());
    const Box& meta = layout->meta;
    const std::uint64_t grown = newMeta.size() - (meta.end - meta.at);

    // The locations: the box now starts where it did, its "iloc" moved within it as the
    // children before it grew (none do but the properties).
    Box movedIloc = layout->iloc;
    if (layout->iprp.at < layout->iloc.at) {
        movedIloc.at += grown;
        movedIloc.end += grown;
    }
    if (!moveLocations(newMeta, meta.at, movedIloc, meta.at, meta.end, grown))
        return losslessturn::notThisWay(TurnRefusal::Layout, "HEIF: item locations that cannot move");
    HEIFTurn result;
    result.head.assign(file.begin(), file.begin() + std::ptrdiff_t(meta.at));
    result.head.insert(result.head.end(), newMeta.begin(), newMeta.end());
    result.resume = meta.end;
    return result;
}

} // namespace vistel
