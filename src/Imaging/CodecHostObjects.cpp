/*
 * Provides the host-side objects handed to codec plug-ins through function-pointer tables: images,
 * color spaces, strings, dictionaries, value holders, data providers, allocators and progress
 * flags. Each implementation struct derives from its interface, fills that interface's table with
 * static functions in fillTable, and is wrapped by TComObject with an interface ID. The static
 * functions get back to the implementation with a static_cast from the interface pointer. The
 * public makers turn exceptions into null, and CreateHostObject dispatches on an interface ID.
 * Readers such as platformImageOf, stringOf and dictionaryOf compare the table pointer to tell
 * host objects from foreign ones before reading their fields.
 */
#include "Imaging/CodecHostObjects.h"

#include <QChar>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <limits>
#include <new>
#include <vector>

#include "Imaging/ComSupport.h"
#include "Platform/Imaging/PlatformColorSpace.h"
#include "Platform/ThreadSafety.h"

namespace vistel {

namespace {

// Number of host objects alive right now, changed only by LiveToken's constructor and destructor.
std::atomic<std::int64_t> liveObjects {0};

// A member of every host implementation class, so the live count covers all kinds.
struct LiveToken {
    // Relaxed ordering is enough because the count is a standalone tally that orders no other
    // memory.
    LiveToken() noexcept { liveObjects.fetch_add(1, std::memory_order_relaxed); }
    // With the copy deleted, no implementation class holding a token can be copied.
    LiveToken(const LiveToken&) = delete;
    ~LiveToken() { liveObjects.fetch_sub(1, std::memory_order_relaxed); }
};

} // namespace

// The result is a snapshot; other threads may create or destroy objects right after it is read.
std::int64_t codecHostLiveObjectCount() noexcept
{
    return liveObjects.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// IZOVImage

namespace ZOV {

// The bitmap behind an IZOVImage: its format record, the writable pixel base of pictures made
// from a buffer (null for platform images set from outside) and the platform image.
struct Image {
    // Kept in step with the platform image by take, so the format slot can report geometry without
    // querying the platform image.
    ImageFormat format {};
    std::uint8_t* pixelBase = nullptr;
    Ref<PlatformImage> image;
    // Keeps the pixel vector alive while pixelBase points into it; createFromBuffer also hands the
    // same shared pointer to the platform image.
    std::shared_ptr<std::vector<std::uint8_t>> buffer;

    // Returns the record to its empty state, after which rowAddress answers null because image is
    // null.
    void clear()
    {
        format = ImageFormat {};
        pixelBase = nullptr;
        image = nullptr;
        buffer.reset();
    }

    // Copies the platform image's geometry into the 32-bit format fields. Any field above the
    // uint32 maximum is refused, so the narrowing casts below cannot truncate; on false the record
    // is left untouched.
    bool take(Ref<PlatformImage> newImage)
    {
        constexpr std::size_t max = std::numeric_limits<std::uint32_t>::max();
        if (newImage->width() > max || newImage->height() > max || newImage->bytesPerRow() > max
            || newImage->bitsPerPixel() > max || newImage->bitsPerComponent() > max)
            return false;
        format.width = std::uint32_t(newImage->width());
        format.height = std::uint32_t(newImage->height());
        format.bytesPerRow = std::uint32_t(newImage->bytesPerRow());
        format.bitsPerComponent = std::uint32_t(newImage->bitsPerComponent());
        format.bitsPerPixel = std::uint32_t(newImage->bitsPerPixel());
        // Alpha info and the remaining bitmap flags are merged into one word.
        format.bitmapInfo = std::uint32_t(newImage->alphaInfo()) | newImage->bitmapInfo();
        // An image without a color space is recorded as RGB.
        format.colorModel
            = newImage->colorSpace() ? newImage->colorSpace()->fourCharModel() : CODEC_COLOR_MODEL_RGB;
        image = std::move(newImage);
        return true;
    }
};

} // namespace ZOV

namespace {

// Maps a format record's color model to a device color space; any model not listed falls through
// to device RGB.
Ref<PlatformColorSpace> colorSpaceForModel(std::uint32_t model)
{
    switch (model) {
    case CODEC_COLOR_MODEL_GREY:
        return PlatformColorSpace::createDeviceGray();
    case CODEC_COLOR_MODEL_CMYK:
        return PlatformColorSpace::createDeviceCMYK();
    case CODEC_COLOR_MODEL_LAB:
        return PlatformColorSpace::createLab();
    default: // " RGB", and any model the record does not name otherwise
        return PlatformColorSpace::createDeviceRGB();
    }
}

struct IZOVImageImp : IZOVImage {
    using Interface = IZOVImage;
    // The record lives exactly as long as the object, so the pointer returned by the format slot
    // stays valid across later sets.
    std::unique_ptr<ZOV::Image> image = std::make_unique<ZOV::Image>();
    LiveToken token;

    static IZOVImageImp* of(IZOVImage* self) { return static_cast<IZOVImageImp*>(self); }

    // Builds a bitmap from a format record and an optional pixel copy, clearing first so that any
    // failure leaves the object empty. The size is computed in 64 bits so two 32-bit fields cannot
    // overflow. Example: bytesPerRow 400 and height 300 give needed 120000, so non-null pixels
    // need byteSize of at least 120000. With null pixels the value-initialised vector yields a
    // zeroed bitmap.
    static CodecResult createFromBuffer(IZOVImage* self, const ImageFormat* format, const void* pixels,
        std::uint64_t byteSize)
    {
        ZOV::Image& image = *of(self)->image;
        image.clear();
        if (!format)
            return CODEC_E_IMAGE;
        const std::uint64_t needed = std::uint64_t(format->bytesPerRow) * format->height;
        // Zero rows or a zero stride are rejected, as is a source buffer shorter than the bitmap.
        if (needed == 0 || (pixels && byteSize < needed))
            return CODEC_E_IMAGE;
        try {
            // An allocation failure here throws and is turned into CODEC_E_IMAGE below.
            auto buffer = std::make_shared<std::vector<std::uint8_t>>(std::size_t(needed));
            if (pixels)
                std::memcpy(buffer->data(), pixels, std::size_t(needed));
            std::uint8_t* base = buffer->data();
            // The platform image receives the shared buffer and its base pointer, and take then
            // copies the image's geometry back into the record.
            auto platformImage = PlatformImage::createWithBuffer(format->width, format->height,
                format->bitsPerComponent, format->bitsPerPixel, format->bytesPerRow, format->bitmapInfo,
                colorSpaceForModel(format->colorModel), buffer, base, std::size_t(needed));
            // A rejected image is cleared again so no half-set record remains.
            if (!platformImage || !image.take(std::move(platformImage))) {
                image.clear();
                return CODEC_E_IMAGE;
            }
            // These are stored only after take succeeds, since clear on failure would reset them
            // anyway.
            image.pixelBase = base;
            image.buffer = std::move(buffer);
            return CODEC_S_OK;
        } catch (const std::exception&) {
            image.clear();
            return CODEC_E_IMAGE;
        }
    }

    // Builds the record in a local candidate and moves it in only when take accepts it, so a
    // rejected image leaves the current one untouched. No buffer or pixel base is set, so
    // rowAddress reads from the platform image's own bytes.
    static CodecResult setImage(IZOVImage* self, const CodecPlatformImage* platformImage)
    {
        if (!platformImage)
            return CODEC_E_IMAGE;
        ZOV::Image candidate;
        if (!candidate.take(Ref<PlatformImage>(const_cast<PlatformImage*>(platformImage))))
            return CODEC_E_IMAGE;
        *of(self)->image = std::move(candidate);
        return CODEC_S_OK;
    }

    // Returns the start of row y, or null when there is no image or y is past the last row.
    // Example: with bytesPerRow 400, row 3 starts at base + 1200.
    static std::uint8_t* rowAddress(IZOVImage* self, std::uint32_t y)
    {
        const ZOV::Image& image = *of(self)->image;
        if (!image.image || y >= image.format.height)
            return nullptr;
        // Buffer-made images use the writable base; images set from outside use the platform
        // image's bytes.
        std::uint8_t* base = image.pixelBase ? image.pixelBase : const_cast<std::uint8_t*>(image.image->bytes());
        return base + std::size_t(y) * image.format.bytesPerRow;
    }

    // An empty object reports 0 because its format record is default.
    static std::uint64_t byteSize(IZOVImage* self)
    {
        const ImageFormat& f = of(self)->image->format;
        return std::uint64_t(f.bytesPerRow) * f.height;
    }

    static const ImageFormat* format(IZOVImage* self) { return &of(self)->image->format; }
    static void* slot8(IZOVImage*) { return nullptr; }
    // Zero-fills the caller's record and hands back the same pointer; null in gives null out.
    static CodecZeroRecord16* slot9(IZOVImage*, CodecZeroRecord16* record)
    {
        if (record)
            *record = CodecZeroRecord16 {};
        return record;
    }
    static void slot10(IZOVImage*, CodecZeroRecord16* record)
    {
        if (record)
            *record = CodecZeroRecord16 {};
    }
    static void slot11(IZOVImage*) { }

    static void fillTable(IZOVImageVtbl& t)
    {
        t.CreateFromBuffer = createFromBuffer;
        t.SetImage = setImage;
        t.RowAddress = rowAddress;
        t.ByteSize = byteSize;
        t.Format = format;
        t.Slot8 = slot8;
        t.Slot9 = slot9;
        t.Slot10 = slot10;
        t.Slot11 = slot11;
    }
};
using ImageObject = TComObject<IZOVImageImp, &IZOVImageID>;

// ---------------------------------------------------------------------------------------------
// IColorSpace

struct IZOVColorSpaceImp : IColorSpace {
    using Interface = IColorSpace;
    // Null until a set; setFromName with an unrecognised name sets it back to null.
    Ref<PlatformColorSpace> colorSpace;
    LiveToken token;

    static IZOVColorSpaceImp* of(IColorSpace* self) { return static_cast<IZOVColorSpaceImp*>(self); }

    static void setGenericRGB(IColorSpace* self) { of(self)->colorSpace = PlatformColorSpace::createDeviceRGB(); }
    static void setGenericGray(IColorSpace* self) { of(self)->colorSpace = PlatformColorSpace::createDeviceGray(); }
    static void setFromName(IColorSpace* self, IUniCharString* name);
    // Returned without a new reference; it stays valid while this object keeps colorSpace.
    static const CodecPlatformColorSpace* get(IColorSpace* self) { return of(self)->colorSpace.get(); }

    static void fillTable(IColorSpaceVtbl& t)
    {
        t.SetGenericRGB = setGenericRGB;
        t.SetGenericGray = setGenericGray;
        t.SetFromName = setFromName;
        t.Get = get;
    }
};
using ColorSpaceObject = TComObject<IZOVColorSpaceImp, &IColorSpaceID>;

// ---------------------------------------------------------------------------------------------
// IDataProvider

struct IDataProviderWithCFDataImp : IDataProvider {
    using Interface = IDataProvider;
    // Keeps whoever owns the bytes alive for as long as the provider exists, since data points
    // into that memory.
    std::shared_ptr<const void> owner;
    CodecBytes data {};
    // -1 when there is no such descriptor.
    int sealedFile = -1;
    int mappedFile = -1;
    // Written only by setPosition, which clamps it to the data size.
    std::uint64_t position = 0;
    LiveToken token;

    IDataProviderWithCFDataImp(std::shared_ptr<const void> o, const std::uint8_t* bytes, std::size_t size, int sealed,
                               int mapped)
        : owner(std::move(o)), data {bytes, size}, sealedFile(sealed), mappedFile(mapped)
    {
    }
    static IDataProviderWithCFDataImp* of(IDataProvider* self)
    {
        return static_cast<IDataProviderWithCFDataImp*>(self);
    }

    // Hands out the stored pointer without copying; the bytes stay valid while owner is held.
    static CodecResult getBytePointer(IDataProvider* self, const std::uint8_t** out)
    {
        if (!out)
            return CODEC_E_INVALIDARG;
        *out = of(self)->data.bytes;
        return CODEC_S_OK;
    }
    static CodecResult getSize(IDataProvider* self, std::uint64_t* out)
    {
        if (!out)
            return CODEC_E_INVALIDARG;
        *out = of(self)->data.size;
        return CODEC_S_OK;
    }
    // Clamps to the data size and always succeeds. Example: with 100 bytes, a request for 250 sets
    // and reports 100.
    static CodecResult setPosition(IDataProvider* self, std::uint64_t position, std::uint64_t* out)
    {
        auto* imp = of(self);
        imp->position = std::min(position, imp->data.size);
        if (out)
            *out = imp->position;
        return CODEC_S_OK;
    }
    static const CodecBytes* getData(IDataProvider* self) { return &of(self)->data; }
    static std::int32_t getSealedFile(IDataProvider* self) { return of(self)->sealedFile; }
    static std::int32_t getMappedFile(IDataProvider* self) { return of(self)->mappedFile; }

    static void fillTable(IDataProviderVtbl& t)
    {
        t.GetBytePointer = getBytePointer;
        t.GetSize = getSize;
        t.SetPosition = setPosition;
        t.GetData = getData;
        t.GetSealedFile = getSealedFile;
        t.GetMappedFile = getMappedFile;
    }
};
using DataProviderObject = TComObject<IDataProviderWithCFDataImp, &IDataProviderID>;

// ---------------------------------------------------------------------------------------------
// IUniCharString

// Converts NUL-terminated bytes in `encoding` to UTF-16; false for an unknown encoding or bytes
// that are not valid in it.
bool decodeCString(const char* bytes, std::uint32_t encoding, std::u16string& out)
{
    // Only the MacRoman, UTF-8 and system encodings are recognised, and the system encoding is
    // read as UTF-8.
    const char* from = nullptr;
    switch (encoding) {
    case CODEC_ENCODING_MAC_ROMAN:
        from = "MACINTOSH";
        break;
    case CODEC_ENCODING_UTF8:
    case CODEC_ENCODING_SYSTEM:
        from = "UTF-8";
        break;
    default:
        return false;
    }
    // iconv writes little-endian UTF-16, and the loop below assembles the units low byte first, so
    // the result does not depend on host byte order.
    iconv_t cd = iconv_open("UTF-16LE", from);
    if (cd == iconv_t(-1))
        return false;
    std::size_t inLeft = std::strlen(bytes);
    // Four output bytes per input byte plus four is a generous bound, so one iconv call is meant
    // to convert the whole string.
    std::vector<char> output(inLeft * 4 + 4);
    char* in = const_cast<char*>(bytes);
    char* outPtr = output.data();
    std::size_t outLeft = output.size();
    const std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // An invalid sequence returns -1, and input left unconsumed (such as a truncated sequence at
    // the end) is rejected too.
    if (result == std::size_t(-1) || inLeft != 0)
        return false;
    // Produced is a count of bytes; each pair becomes one UTF-16 unit, and a stray odd byte is
    // dropped by the loop bound.
    const std::size_t produced = output.size() - outLeft;
    out.clear();
    out.reserve(produced / 2);
    for (std::size_t i = 0; i + 1 < produced; i += 2)
        out.push_back(char16_t(std::uint8_t(output[i]) | (std::uint8_t(output[i + 1]) << 8)));
    return true;
}

char32_t foldCase(char16_t unit)
{
    // Folding is done one UTF-16 unit at a time, so find compares folded units position by
    // position.
    return QChar::toCaseFolded(char32_t(unit));
}

struct UniCharStringCF : IUniCharString {
    using Interface = IUniCharString;
    // First word after the table pointer: the string held, owned, null until one is set.
    std::u16string* string = nullptr;
    // Nonzero only after a set through the mutable path or a mutable copy.
    std::uint8_t isMutable = 0;
    LiveToken token;

    UniCharStringCF() = default;
    UniCharStringCF(std::u16string text, bool mutableFlag)
        : string(new std::u16string(std::move(text))), isMutable(mutableFlag)
    {
    }
    ~UniCharStringCF() { delete string; }

    static UniCharStringCF* of(IUniCharString* self) { return static_cast<UniCharStringCF*>(self); }
    // The new string is allocated before the old one is deleted, so if allocation throws the old
    // text stays in place.
    void set(std::u16string text, bool mutableFlag)
    {
        auto* replacement = new std::u16string(std::move(text));
        delete std::exchange(string, replacement);
        isMutable = mutableFlag;
    }
    std::int64_t length() const { return string ? std::int64_t(string->size()) : 0; }
    // True when [location, location + count) lies within the string. The test is written as count
    // <= length - location so the sum cannot overflow. Example with length 5: location 5 and count
    // 0 is an empty range at the end and passes, while location 3 and count 3 fails.
    bool rangeInside(std::int64_t location, std::int64_t count) const
    {
        return location >= 0 && count >= 0 && location <= length() && count <= length() - location;
    }

    static IUniCharString* newObject(std::u16string text, bool mutableFlag);

    // The capacity argument is not used. The copy is marked mutable, and the result is null when
    // no string is held or creation fails.
    static IUniCharString* mutableCopy(IUniCharString* self, std::int64_t)
    {
        auto* imp = of(self);
        return imp->string ? newObject(*imp->string, true) : nullptr;
    }
    static IUniCharString* copy(IUniCharString* self)
    {
        auto* imp = of(self);
        return imp->string ? newObject(*imp->string, false) : nullptr;
    }
    // Example: for "abcdef", location 2 and count 3 give "cde"; a range outside the string gives
    // null.
    static IUniCharString* substring(IUniCharString* self, std::int64_t location, std::int64_t count)
    {
        auto* imp = of(self);
        if (!imp->string || !imp->rangeInside(location, count))
            return nullptr;
        return newObject(imp->string->substr(std::size_t(location), std::size_t(count)), false);
    }
    static void slot6(IUniCharString*) { }
    // Decoding happens into a local first, so a failure leaves the current string unchanged. The
    // result is stored as immutable.
    static CodecResult setCString(IUniCharString* self, const char* bytes, std::uint32_t encoding)
    {
        if (!bytes)
            return CODEC_E_PARAM;
        try {
            std::u16string text;
            if (!decodeCString(bytes, encoding, text))
                return CODEC_E_PARAM;
            of(self)->set(std::move(text), false);
            return CODEC_S_OK;
        } catch (const std::exception&) {
            return CODEC_E_PARAM;
        }
    }
    // Null chars are accepted only with count 0, which stores an empty string rather than no
    // string.
    static CodecResult setCharacters(IUniCharString* self, const std::uint16_t* chars, std::int64_t count)
    {
        if (count < 0 || (!chars && count > 0))
            return CODEC_E_PARAM;
        try {
            std::u16string text(std::size_t(count), u'\0');
            if (count > 0)
                std::memcpy(text.data(), chars, std::size_t(count) * sizeof(char16_t));
            of(self)->set(std::move(text), false);
            return CODEC_S_OK;
        } catch (const std::exception&) {
            return CODEC_E_PARAM;
        }
    }
    // A null text is ignored and the current string kept.
    static void setMutableString(IUniCharString* self, const CodecString* text)
    {
        if (text)
            of(self)->set(*text, true);
    }
    static void setString(IUniCharString* self, const CodecString* text)
    {
        if (text)
            of(self)->set(*text, false);
    }
    // Null when nothing has been set. Any later set deletes the string this pointer refers to.
    static const CodecString* get(IUniCharString* self) { return of(self)->string; }
    static std::uint8_t isMutableSlot(IUniCharString* self) { return of(self)->isMutable; }
    static std::int64_t lengthSlot(IUniCharString* self) { return of(self)->length(); }
    // An out-of-range index returns 0, which cannot be told apart from a stored NUL unit.
    static std::uint16_t characterAtIndex(IUniCharString* self, std::int64_t index)
    {
        auto* imp = of(self);
        if (index < 0 || index >= imp->length())
            return 0;
        return (*imp->string)[std::size_t(index)];
    }
    // With no string held, the length is 0, so only location 0 with count 0 passes, and then
    // nothing is copied.
    static CodecResult getCharacters(IUniCharString* self, std::int64_t location, std::int64_t count,
        std::uint16_t* buffer)
    {
        auto* imp = of(self);
        if (!imp->rangeInside(location, count) || (!buffer && count > 0))
            return CODEC_E_PARAM;
        if (count > 0)
            std::memcpy(buffer, imp->string->data() + location, std::size_t(count) * sizeof(char16_t));
        return CODEC_S_OK;
    }
    static CodecResult find(IUniCharString* self, IUniCharString* other, std::uint32_t options,
        std::int64_t* outLocation, std::int64_t* outLength);

    static void fillTable(IUniCharStringVtbl& t)
    {
        t.MutableCopy = mutableCopy;
        t.Copy = copy;
        t.Substring = substring;
        t.Slot6 = slot6;
        t.SetCString = setCString;
        t.SetCharacters = setCharacters;
        t.SetMutableString = setMutableString;
        t.SetString = setString;
        t.Get = get;
        t.IsMutable = isMutableSlot;
        t.Length = lengthSlot;
        t.CharacterAtIndex = characterAtIndex;
        t.GetCharacters = getCharacters;
        t.Find = find;
    }
};
using StringObject = TComObject<UniCharStringCF, &IUniCharStringID>;

// Exceptions from creating the object, such as allocation failure, become null.
IUniCharString* UniCharStringCF::newObject(std::u16string text, bool mutableFlag)
{
    try {
        return StringObject::create(std::move(text), mutableFlag);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Searches this string for another. The needle is read directly from host strings, or through
// stringOf for foreign ones, and a read that throws leaves the needle null. An empty needle, a
// needle longer than the haystack or a missing string yields CODEC_NOT_FOUND with length 0. The
// result code is always success.
CodecResult UniCharStringCF::find(IUniCharString* self, IUniCharString* other, std::uint32_t options,
    std::int64_t* outLocation, std::int64_t* outLength)
{
    std::int64_t location = CODEC_NOT_FOUND, length = 0;
    const std::u16string* haystack = of(self)->string;
    std::u16string otherText;
    const std::u16string* needle = nullptr;
    // A matching table pointer identifies a host string whose field can be read directly.
    if (other && other->vtbl == &StringObject::table()) {
        needle = of(other)->string;
    } else if (other) {
        try {
            otherText = stringOf(other);
            needle = &otherText;
        } catch (const std::exception&) {
        }
    }
    if (haystack && needle && !needle->empty() && needle->size() <= haystack->size()) {
        const bool caseless = options & CODEC_COMPARE_CASE_INSENSITIVE;
        const bool backwards = options & CODEC_COMPARE_BACKWARDS;
        const bool anchored = options & CODEC_COMPARE_ANCHORED;
        // last is the final start position where the needle still fits. Example: haystack length 6
        // and needle length 2 give last 4.
        const std::size_t n = needle->size(), last = haystack->size() - n;
        auto matchesAt = [&](std::size_t at) {
            for (std::size_t i = 0; i < n; ++i) {
                const char16_t a = (*haystack)[at + i], b = (*needle)[i];
                // Units that differ still match in caseless mode when their folded forms are
                // equal.
                if (a != b && !(caseless && foldCase(a) == foldCase(b)))
                    return false;
            }
            return true;
        };
        // Anchored mode tests a single position: the start, or the end when backwards. Example:
        // "hello" with needle "lo", anchored and backwards, tests position 3 and matches.
        if (anchored) {
            const std::size_t at = backwards ? last : 0;
            if (matchesAt(at))
                location = std::int64_t(at);
        } else if (backwards) {
            // Counts down without unsigned wraparound. Example: with last 4 it tries 4, 3, 2, 1
            // and 0, then stops.
            for (std::size_t at = last + 1; at-- > 0;)
                if (matchesAt(at)) {
                    location = std::int64_t(at);
                    break;
                }
        } else {
            for (std::size_t at = 0; at <= last; ++at)
                if (matchesAt(at)) {
                    location = std::int64_t(at);
                    break;
                }
        }
        if (location != CODEC_NOT_FOUND)
            length = std::int64_t(n);
    }
    if (outLocation)
        *outLocation = location;
    if (outLength)
        *outLength = length;
    return CODEC_S_OK;
}

// Compares the name as UTF-8 against the known color-space names. An unknown or unreadable name
// stores null, replacing any earlier color space.
void IZOVColorSpaceImp::setFromName(IColorSpace* self, IUniCharString* name)
{
    std::string text;
    try {
        text = utf8StringOf(name);
    } catch (const std::exception&) {
    }
    Ref<PlatformColorSpace> space;
    if (text == CODEC_COLORSPACE_GENERIC_RGB)
        space = PlatformColorSpace::createDeviceRGB();
    else if (text == CODEC_COLORSPACE_GENERIC_GRAY)
        space = PlatformColorSpace::createDeviceGray();
    else if (text == CODEC_COLORSPACE_GENERIC_CMYK)
        space = PlatformColorSpace::createDeviceCMYK();
    else if (text == CODEC_COLORSPACE_GENERIC_LAB)
        space = PlatformColorSpace::createLab();
    else if (text == CODEC_COLORSPACE_SRGB)
        space = PlatformColorSpace::createSRGB();
    of(self)->colorSpace = std::move(space);
}

// ---------------------------------------------------------------------------------------------
// ICFDictionary

struct ICFDictionaryImp : ICFDictionary {
    using Interface = ICFDictionary;
    Value dictionary; // null until a dictionary is set
    std::uint8_t isMutable = 0;
    LiveToken token;

    static ICFDictionaryImp* of(ICFDictionary* self) { return static_cast<ICFDictionaryImp*>(self); }

    // Accepts only dictionary values, and a rejected value changes nothing. A null value clears
    // the dictionary and always leaves it immutable.
    CodecResult set(const CodecValue* value, bool mutableFlag)
    {
        if (value && !value->isDictionary())
            return CODEC_E_PARAM;
        dictionary = value ? *value : Value();
        isMutable = value && mutableFlag;
        return CODEC_S_OK;
    }
    // Slots 3 and 4 go through the object's own table, as the contract fixes.
    static CodecResult setMutableAlias(ICFDictionary* self, const CodecValue* value)
    {
        // Slot 3 forwards to slot 5 and slot 4 to slot 6 through the table, not by calling the
        // implementation directly.
        return self->vtbl->SetMutableDictionary(self, value);
    }
    static CodecResult setAlias(ICFDictionary* self, const CodecValue* value)
    {
        return self->vtbl->SetDictionary(self, value);
    }
    // Points into the object itself, so a later set changes what the caller sees; null when no
    // dictionary is held.
    static CodecValue* get(ICFDictionary* self)
    {
        auto* imp = of(self);
        return imp->dictionary.isDictionary() ? &imp->dictionary : nullptr;
    }
    static CodecResult setMutable(ICFDictionary* self, const CodecValue* value) { return of(self)->set(value, true); }
    static CodecResult setImmutable(ICFDictionary* self, const CodecValue* value)
    {
        return of(self)->set(value, false);
    }

    static void fillTable(ICFDictionaryVtbl& t)
    {
        t.SetMutableDictionaryAlias = setMutableAlias;
        t.SetDictionaryAlias = setAlias;
        t.Get = get;
        t.SetMutableDictionary = setMutable;
        t.SetDictionary = setImmutable;
    }
};
using DictionaryObject = TComObject<ICFDictionaryImp, &ICFDictionaryID>;

// ---------------------------------------------------------------------------------------------
// ICFArray, ICFNumber, ICFBoolean: the value word points at the object's own Value.

template <class I>
struct ValueHolderImp : I {
    using Interface = I;
    Value storage;
    LiveToken token;
    // The interface's value word points at storage, so plug-ins read and write the value in place.
    // No table slots are filled for these three kinds.
    ValueHolderImp() { this->value = &storage; }
    template <class Table>
    static void fillTable(Table&)
    {
    }
};
using ArrayObject = TComObject<ValueHolderImp<ICFArray>, &ICFArrayID>;
using NumberObject = TComObject<ValueHolderImp<ICFNumber>, &ICFNumberID>;
using BooleanObject = TComObject<ValueHolderImp<ICFBoolean>, &ICFBooleanID>;

// ---------------------------------------------------------------------------------------------
// IAllocator

// Keeps the allocator alive while the object is destroyed and its memory returned to it.
struct ICFAllocatorImpDestructor {
    template <class T>
    static void destroy(T* object) noexcept
    {
        // The reference in keep is taken before the destructor releases the object's own, so
        // deallocate reaches a live allocator when returning the object's memory to it.
        Ref<CodecAllocator> keep(object->allocator);
        object->~T();
        keep->deallocate(object);
    }
};

struct ICFAllocatorImp : IAllocator {
    using Interface = IAllocator;
    LiveToken token;

    // leak passes the reference into the interface's allocator field, and the destructor releases
    // it.
    explicit ICFAllocatorImp(Ref<CodecAllocator> wrapped) { this->allocator = wrapped.leak(); }
    ~ICFAllocatorImp()
    {
        if (this->allocator)
            this->allocator->release();
    }
    static CodecAllocator& of(IAllocator* self) { return *self->allocator; }

    static void* allocate(IAllocator* self, std::uint64_t size, std::uint64_t hint)
    {
        return of(self).allocate(size, hint);
    }
    static void* reallocate(IAllocator* self, void* pointer, std::uint64_t newSize, std::uint64_t hint)
    {
        return of(self).reallocate(pointer, newSize, hint);
    }
    static void deallocate(IAllocator* self, void* pointer) { of(self).deallocate(pointer); }
    static std::uint64_t preferredSize(IAllocator* self, std::uint64_t size, std::uint64_t hint)
    {
        return of(self).preferredSize(size, hint);
    }
    static void getContext(IAllocator* self, CodecAllocatorContext* out)
    {
        if (out)
            *out = of(self).context();
    }
    // Builds a new allocator object from the context together with this object's allocator; a null
    // context gives null.
    static IAllocator* createAllocator(IAllocator* self, const CodecAllocatorContext* context)
    {
        if (!context)
            return nullptr;
        return createAllocatorObject(CodecAllocator::create(*context, Ref<CodecAllocator>(self->allocator)));
    }
    static void setAsDefault(IAllocator* self);
    static IAllocator* shared(IAllocator*);

    static void fillTable(IAllocatorVtbl& t)
    {
        t.Allocate = allocate;
        t.Reallocate = reallocate;
        t.Deallocate = deallocate;
        t.PreferredSize = preferredSize;
        t.GetContext = getContext;
        t.CreateAllocator = createAllocator;
        t.SetAsDefault = setAsDefault;
        t.Shared = shared;
    }
};
// The allocator object handed to plug-ins (the private allocator implementation).
using AllocatorObject = TComObject<ICFAllocatorImp, &ICFAllocatorID, ICFAllocatorImpDestructor>;

Guarded<IAllocator*>& sharedAllocator()
{
    // Created once and never destroyed, so it remains usable even while other statics are being
    // torn down.
    static auto* allocator = new Guarded<IAllocator*>(nullptr);
    return *allocator;
}

void ICFAllocatorImp::setAsDefault(IAllocator* self)
{
    CodecAllocator::setDefault(Ref<CodecAllocator>(self->allocator));
    // Drops the cached shared object after the default changes, so the next sharedAllocatorObject
    // call creates a fresh one.
    IAllocator* forgotten = sharedAllocator().exchange(nullptr);
    CodecRelease(forgotten);
}

IAllocator* ICFAllocatorImp::shared(IAllocator*)
{
    // The reference taken here is released at once, so the caller gets a borrowed pointer that
    // stays valid while the cache holds the object.
    IAllocator* object = sharedAllocatorObject();
    CodecRelease(object); // the shared object keeps its own reference
    return object;
}

// ---------------------------------------------------------------------------------------------
// IProgress

struct ProgressState : IProgress {
    using Interface = IProgress;
    // The release store in setCancelled pairs with the acquire load in isCancelled across threads.
    std::atomic<std::uint8_t> cancelled {0};
    LiveToken token;

    static ProgressState* of(IProgress* self) { return static_cast<ProgressState*>(self); }
    // Progress values are accepted and ignored.
    static CodecResult reportProgress(IProgress*, double) { return CODEC_S_OK; }
    static std::uint8_t isCancelled(IProgress* self) { return of(self)->cancelled.load(std::memory_order_acquire); }
    static CodecResult setCancelled(IProgress* self, std::uint8_t flag)
    {
        of(self)->cancelled.store(flag != 0, std::memory_order_release);
        return CODEC_S_OK;
    }
    static void fillTable(IProgressVtbl& t)
    {
        t.ReportProgress = reportProgress;
        t.IsCancelled = isCancelled;
        t.SetCancelled = setCancelled;
    }
};
using ProgressObject = TComObject<ProgressState, &IZOVProgressID>;

// Converts exceptions thrown during creation into null for the public makers.
template <class Object>
typename Object::Interface* createOrNull() noexcept
{
    try {
        return Object::create();
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Public makers and readers

IZOVImage* createImageObject()
{
    return createOrNull<ImageObject>();
}
IColorSpace* createColorSpaceObject()
{
    return createOrNull<ColorSpaceObject>();
}
IUniCharString* createStringObject()
{
    return createOrNull<StringObject>();
}
IUniCharString* createStringObject(std::u16string text)
{
    return UniCharStringCF::newObject(std::move(text), false);
}
IUniCharString* createStringObjectFromUTF8(std::string_view text)
{
    // Invalid UTF-8 becomes replacement characters under QString::fromUtf8 instead of failing.
    const QString q = QString::fromUtf8(text.data(), qsizetype(text.size()));
    return createStringObject(q.toStdU16String());
}
ICFDictionary* createDictionaryObject()
{
    return createOrNull<DictionaryObject>();
}
ICFArray* createArrayObject()
{
    return createOrNull<ArrayObject>();
}
ICFNumber* createNumberObject()
{
    return createOrNull<NumberObject>();
}
ICFBoolean* createBooleanObject()
{
    return createOrNull<BooleanObject>();
}
IProgress* createProgressObject()
{
    IProgress* progress = createOrNull<ProgressObject>();
    // The new object is explicitly set to not cancelled through its own table.
    if (progress)
        progress->vtbl->SetCancelled(progress, 0);
    return progress;
}

IDataProvider* createDataProvider(std::shared_ptr<const void> owner, const std::uint8_t* bytes, std::size_t size,
                                  int sealedFile, int mappedFile)
{
    // Null bytes are allowed only with size 0; exceptions from create are not caught here.
    if (!bytes && size > 0)
        return nullptr;
    return DataProviderObject::create(std::move(owner), bytes, size, sealedFile, mappedFile);
}

IDataProvider* createDataProvider(const PictureData& data)
{
    if (!data)
        return nullptr;
    // Passes the picture's owner on so the provider keeps the bytes alive.
    return createDataProvider(data.owner(), data.data(), data.size(), data.sealedDescriptor(), data.mappedFileDescriptor());
}

IAllocator* createAllocatorObject(Ref<CodecAllocator> allocator)
{
    if (!allocator)
        allocator = CodecAllocator::defaultAllocator();
    // The object's memory comes from the wrapped allocator itself, and ICFAllocatorImpDestructor
    // returns it there.
    void* memory = allocator->allocate(sizeof(AllocatorObject), 0);
    if (!memory)
        return nullptr;
    // Memory not aligned for the object is handed back and null is reported, since placement new
    // needs the alignment.
    if (reinterpret_cast<std::uintptr_t>(memory) % alignof(AllocatorObject) != 0) {
        allocator->deallocate(memory);
        return nullptr;
    }
    return new (memory) AllocatorObject(std::move(allocator));
}

IAllocator* sharedAllocatorObject()
{
    // Under the lock, the shared object is created on first use, and every call adds a reference
    // that the caller must release.
    return sharedAllocator().withLock([](IAllocator*& allocator) {
        if (!allocator)
            allocator = createAllocatorObject();
        CodecAddRef(allocator);
        return allocator;
    });
}

Ref<PlatformImage> platformImageOf(IZOVImage* image)
{
    // Only host images are unwrapped; a foreign or null image gives null.
    if (!image || image->vtbl != &ImageObject::table())
        return nullptr;
    return IZOVImageImp::of(image)->image->image;
}

// Host strings are copied directly, and foreign ones are read through their Length and
// GetCharacters slots. A missing slot, a length of 0 or less, a length above the int32 maximum or
// a negative GetCharacters result all give an empty string.
std::u16string stringOf(IUniCharString* string)
{
    if (!string)
        return {};
    if (string->vtbl == &StringObject::table())
        return UniCharStringCF::of(string)->string ? *UniCharStringCF::of(string)->string : std::u16string();
    // A string object of another implementation: through its length and range slots.
    const IUniCharStringVtbl* table = string->vtbl;
    if (!table->Length || !table->GetCharacters)
        return {};
    const std::int64_t length = table->Length(string);
    if (length <= 0 || length > std::int64_t(std::numeric_limits<std::int32_t>::max()))
        return {};
    std::u16string text(std::size_t(length), u'\0');
    if (table->GetCharacters(string, 0, length, reinterpret_cast<std::uint16_t*>(text.data())) < 0)
        return {};
    return text;
}

std::string utf8StringOf(IUniCharString* string)
{
    // Conversion goes through QString, whose toStdString produces UTF-8.
    return QString::fromStdU16String(stringOf(string)).toStdString();
}

Value dictionaryOf(ICFDictionary* dictionary)
{
    // Returns a copy of the held value for host dictionaries and an empty Value otherwise.
    if (!dictionary || dictionary->vtbl != &DictionaryObject::table())
        return {};
    return ICFDictionaryImp::of(dictionary)->dictionary;
}

// The first argument is not used. Each known ID yields an object carrying a reference for the
// caller, and the second dictionary ID gets the same dictionary implementation. A null or unknown
// ID gives null.
void* CreateHostObject(void*, const CodecUUIDBytes* iid)
{
    if (!iid)
        return nullptr;
    const CodecUUIDBytes& id = *iid;
    if (id == ICFAllocatorID)
        return sharedAllocatorObject(); // with a reference for the caller, like every other answer
    if (id == IUniCharStringID)
        return createStringObject();
    if (id == IZOVImageID)
        return createImageObject();
    if (id == IColorSpaceID)
        return createColorSpaceObject();
    if (id == ICFDictionaryID)
        return createDictionaryObject();
    if (id == ICFArrayID)
        return createArrayObject();
    if (id == ICFNumberID)
        return createNumberObject();
    if (id == ICFBooleanID)
        return createBooleanObject();
    if (id == ICFDictionary2ID)
        return createDictionaryObject();
    if (id == IZOVProgressID)
        return createProgressObject();
    return nullptr;
}

} // namespace vistel
