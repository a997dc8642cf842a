#include "HEIFGrid.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <span>

#include "Boxes.h"
#include "ImageCodec.h"
#if VISTEL_HAVE_LIBDE265
#include "HEIFCodec.h"
#include "HEVCDecoder.h"
#include "Platform/PictureWork.h"
#include "Platform/ThreadSafety.h"
#include "YCbCr.h"
#endif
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

// The grid's description, from its item's data: version 0, flags (1: 32-bit sides), rows and
// columns less one, the picture's sides. False where it cannot be read.
bool readGridDescription(const GridItems& items, const std::uint8_t* bytes, std::size_t size, HEIFGrid& grid)
{
    std::vector<std::uint8_t> description;
    if (!appendItemData(items, items.primary, bytes, size, 64, description) || description.size() < 8 || description[0] != 0)
        return false;
    grid.rows = description[2] + 1u;
    grid.columns = description[3] + 1u;
    if (description[1] & 1) {
        if (description.size() < 12)
            return false;
        grid.width = read32(description.data() + 4, false);
        grid.height = read32(description.data() + 8, false);
    } else {
        grid.width = read16(description.data() + 4, false);
        grid.height = read16(description.data() + 6, false);
    }
    return grid.width != 0 && grid.height != 0;
}

// Each tile's size and units into the grid, row by row: false where a tile is not a plain HEVC
// picture of the one size every tile has, in BT.601 colours of full range.
bool readGridTiles(GridItems& items, const std::vector<std::uint32_t>& tiles, const std::uint8_t* bytes, std::size_t size,
    HEIFGrid& grid)
{
    // The tiles hold at most the file's bytes (and their parameter sets): no tile's data is
    // counted twice, however the item locations point.
    std::size_t room = size;
    for (const std::uint32_t tile : tiles) {
        if (items.types[tile] != fourcc("hvc1") || transformed(items, tile, false))
            return false;
        const auto configurations = propertiesOf(items, tile, fourcc("hvcC"));
        const auto sizes = propertiesOf(items, tile, fourcc("ispe"));
        if (configurations.size() != 1 || sizes.size() != 1 || sizes[0]->size < 12)
            return false;
        for (const Box* colour : propertiesOf(items, tile, fourcc("colr"))) {
            if (!bt601FullRange(*colour))
                return false;
        }
        const std::uint32_t width = read32(sizes[0]->payload + 4, false), height = read32(sizes[0]->payload + 8, false);
        if (grid.tiles.empty()) {
            grid.tileWidth = width;
            grid.tileHeight = height;
        } else if (width != grid.tileWidth || height != grid.tileHeight) {
            return false;
        }
        std::vector<std::uint8_t> units;
        if (!appendParameterSets(*configurations[0], units))
            return false;
        const std::size_t before = units.size();
        if (!appendItemData(items, tile, bytes, size, room, units))
            return false;
        room -= units.size() - before;
        grid.tiles.push_back(std::move(units));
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
    HEIFGrid grid;
    grid.turns = turns.empty() ? 0 : turns[0]->payload[0] & 3u;
    if (!readGridDescription(items, bytes, size, grid))
        return std::nullopt;
    const auto& tiles = items.derivedFrom[items.primary];
    if (tiles.size() != std::size_t(grid.rows) * grid.columns || !readGridTiles(items, tiles, bytes, size, grid))
        return std::nullopt;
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

#if VISTEL_HAVE_LIBDE265

namespace vistel::codec {

namespace {

// Where a tile of the grid lies, stored and shown: its stored place (x0, y0) and size within the
// picture (the last row and column cropped), and its shown size and place (a quarter turn
// against the clock shows the stored right side on top).
struct TilePlace {
    std::uint32_t x0 = 0, y0 = 0, cw = 0, ch = 0;
    std::uint32_t tw = 0, th = 0, tx = 0, ty = 0;
};

// The place of tile `index`; none for a tile wholly outside the picture.
std::optional<TilePlace> tilePlace(const HEIFGrid& grid, std::size_t index)
{
    TilePlace t;
    t.x0 = std::uint32_t(index % grid.columns) * grid.tileWidth;
    t.y0 = std::uint32_t(index / grid.columns) * grid.tileHeight;
    if (t.x0 >= grid.width || t.y0 >= grid.height)
        return std::nullopt;
    t.cw = std::min(grid.tileWidth, grid.width - t.x0);
    t.ch = std::min(grid.tileHeight, grid.height - t.y0);
    const unsigned turns = grid.turns;
    const bool across = turns % 2 != 0;
    t.tw = across ? t.ch : t.cw;
    t.th = across ? t.cw : t.ch;
    t.tx = turns == 0 ? t.x0 : turns == 1 ? t.y0 : turns == 2 ? grid.width - t.x0 - t.cw : grid.height - t.y0 - t.ch;
    t.ty = turns == 0 ? t.y0 : turns == 1 ? grid.width - t.x0 - t.cw : turns == 2 ? grid.height - t.y0 - t.ch : t.x0;
    return t;
}

// The decoded tile holds 8-bit 4:2:0 planes covering its place.
bool planesCover(const hevc::Planes& p, const TilePlace& t)
{
    for (int c = 0; c < 3; ++c) {
        const std::uint32_t needW = c ? (t.cw + 1) / 2 : t.cw, needH = c ? (t.ch + 1) / 2 : t.ch;
        if (p.chroma != 1 || p.bits[c] != 8 || !p.plane[c] || p.width[c] < int(needW) || p.height[c] < int(needH)
            || p.stride[c] < p.width[c])
            return false;
    }
    return true;
}

// The tile's samples as shown (three a pixel: luma and the chroma over it), row by row, into
// `out`, turned `turns` quarter turns against the clock: each shown pixel (u, v) taken from
// where it was stored.
void takeTileSamples(const hevc::Planes& p, const TilePlace& t, unsigned turns, std::uint8_t* out)
{
    if (turns == 0) {
        for (std::uint32_t y = 0; y < t.ch; ++y) {
            const std::uint8_t* luma = p.plane[0] + std::size_t(y) * std::size_t(p.stride[0]);
            const std::uint8_t* cb = p.plane[1] + std::size_t(y / 2) * std::size_t(p.stride[1]);
            const std::uint8_t* cr = p.plane[2] + std::size_t(y / 2) * std::size_t(p.stride[2]);
            for (std::uint32_t x = 0; x < t.cw; ++x, out += 3) {
                out[0] = luma[x];
                out[1] = cb[x / 2];
                out[2] = cr[x / 2];
            }
        }
        return;
    }
    for (std::uint32_t v = 0; v < t.th; ++v) {
        for (std::uint32_t u = 0; u < t.tw; ++u, out += 3) {
            const std::uint32_t x = turns == 1 ? t.cw - 1 - v : turns == 2 ? t.cw - 1 - u : v;
            const std::uint32_t y = turns == 1 ? u : turns == 2 ? t.ch - 1 - v : t.ch - 1 - u;
            out[0] = p.plane[0][std::size_t(y) * std::size_t(p.stride[0]) + x];
            out[1] = p.plane[1][std::size_t(y / 2) * std::size_t(p.stride[1]) + x / 2];
            out[2] = p.plane[2][std::size_t(y / 2) * std::size_t(p.stride[2]) + x / 2];
        }
    }
}

// The grid's tiles decoded on the threads of a PictureWork, each reduced as it comes out.
class GridTiles {
public:
    GridTiles(const HEIFGrid& grid, const DecodeOptions& options, BlockReducer& reducer)
        : grid_(grid), options_(options), reducer_(reducer) { }

    // Takes the next tile until none is left; the calling thread alone asks whether the decode
    // is cancelled (the question is the caller's, of its own thread).
    void take(PictureWork& work, unsigned thread)
    {
        std::vector<std::uint8_t> samples;
        while (const std::optional<std::size_t> share = work.nextShare()) {
            if (thread == 0 && options_.isCancelled()) {
                const Locker hold(lock_);
                failure_ = "cancelled";
                work.stop();
                return;
            }
            const std::optional<TilePlace> place = tilePlace(grid_, *share);
            if (place && !decodeTile(*share, *place, samples, work))
                return;
        }
    }

    // No tile came out other than it said (else libheif decodes the picture).
    bool plain() const
    {
        const Locker hold(lock_);
        return plain_;
    }
    std::string failure() const
    {
        const Locker hold(lock_);
        return failure_;
    }

private:
    bool decodeTile(std::size_t index, const TilePlace& place, std::vector<std::uint8_t>& samples, PictureWork& work)
    {
        bool fits = false;
        const std::vector<std::uint8_t>& units = grid_.tiles[index];
        const std::string error = hevc::decodePicture(units.data(), units.size(), [&](const hevc::Planes& p) {
            fits = planesCover(p, place);
            if (!fits)
                return;
            samples.resize(std::size_t(place.cw) * place.ch * 3);
            takeTileSamples(p, place, grid_.turns, samples.data());
        });
        if (!error.empty() || !fits) {
            end(work, error, !error.empty());
            return false;
        }
        const Locker hold(lock_);
        for (std::uint32_t v = 0; v < place.th; ++v)
            reducer_.addPixels(place.ty + v, place.tx, 1, samples.data() + std::size_t(v) * place.tw * 3, place.tw);
        return true;
    }

    void end(PictureWork& work, const std::string& error, bool failed)
    {
        const Locker hold(lock_);
        if (!failed)
            plain_ = false;
        else if (failure_.empty())
            failure_ = error;
        work.stop();
    }

    const HEIFGrid& grid_;
    const DecodeOptions& options_;
    mutable Mutex lock_;
    BlockReducer& reducer_ GUARDED_BY(lock_);
    std::string failure_ GUARDED_BY(lock_);
    bool plain_ GUARDED_BY(lock_) = true;
};

// The reduced picture made RGB on `threads` threads, a band of rows at a time.
DecodeResult bgrxPicture(BlockReducer& reducer, std::uint32_t fittedW, std::uint32_t fittedH, unsigned threads,
    const std::vector<std::uint8_t>& icc)
{
    const std::size_t rowBytes = std::size_t(fittedW) * 4;
    std::shared_ptr<std::uint8_t[]> pixels(new std::uint8_t[rowBytes * fittedH]); // every byte written below
    constexpr std::uint32_t kBandRows = 16;
    const Outcome<> made = PictureWork::spread((fittedH + kBandRows - 1) / kBandRows, threads, [&](PictureWork& work, unsigned) {
        std::vector<std::uint8_t> band(reducer.rowBytes() * kBandRows);
        while (const std::optional<std::size_t> share = work.nextShare()) {
            const std::uint32_t y = std::uint32_t(*share) * kBandRows, end = std::min(fittedH, y + kBandRows);
            reducer.finishRows(y, end, band.data());
            bgrxFromYCbCr(band.data(), std::size_t(end - y) * fittedW, pixels.get() + y * rowBytes);
        }
    });
    if (!made)
        return DecodeResult::failure(made.reason());
    std::uint8_t* bytes = pixels.get();
    auto picture = PlatformImage::createWithBuffer(fittedW, fittedH, 8, 32, rowBytes, kBGRX,
        colorSpaceFor(PlatformColorSpace::Model::RGB, icc), std::move(pixels), bytes, rowBytes * fittedH);
    if (!picture)
        return DecodeResult::failure("cannot make the picture");
    return DecodeResult { picture, {}, false };
}

} // namespace

std::optional<DecodeResult> decodeReducedGrid(const HEIFGrid& grid, const DecodeOptions& options, std::uint32_t fittedW,
    std::uint32_t fittedH, const std::vector<std::uint8_t>& icc)
{
    const bool across = grid.turns % 2 != 0;
    BlockReducer reducer(across ? grid.height : grid.width, across ? grid.width : grid.height, fittedW, fittedH, 3);
    GridTiles tiles(grid, options, reducer);
    const unsigned threads = hevcTileThreads(options.threads);
    const Outcome<> decoded
        = PictureWork::spread(grid.tiles.size(), threads, [&tiles](PictureWork& work, unsigned thread) { tiles.take(work, thread); });
    if (!tiles.plain())
        return std::nullopt;
    if (!tiles.failure().empty())
        return DecodeResult::failure(tiles.failure());
    if (!decoded)
        return DecodeResult::failure(decoded.reason());
    return bgrxPicture(reducer, fittedW, fittedH, threads, icc);
}

} // namespace vistel::codec

#endif
