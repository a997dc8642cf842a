#include "HEIFCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include <libheif/heif.h>

#include "Boxes.h"
#include "HEIFGrid.h"
#if VISTEL_HAVE_LIBDE265
#include "HEVCDecoder.h"
#endif
#include "Platform/Imaging/ImageProperties.h"
#include "YCbCr.h"

namespace vistel::codec {

namespace {

struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;
using Image = std::unique_ptr<heif_image, ImageDeleter>;

void initializeOnce()
{
    static const bool done = [] {
        heif_init(nullptr);
#if VISTEL_HAVE_LIBDE265
        hevc::registerDecoder();
#endif
        return true;
    }();
    (void)done;
}

std::string failureText(const heif_error& error)
{
    return error.message && *error.message ? error.message : "HEIF error " + std::to_string(int(error.code));
}

// ---- What a file holds, looked at before libheif reads it (in the program too, where a codec
// answers whether it knows the bytes).
//
// A HEIF file says it is one by its brands (its type box's main brand, or one of its compatible
// brands: a file of several kinds names the general image brand, "mif1", among them) and holds a
// primary item, the picture it shows; a sequence ("msf1", a track in a movie box) may hold one
// too, its still picture, which is what the file shows.
constexpr std::uint32_t kHEIFBrands[] = { fourcc("mif1"), fourcc("mif2"), fourcc("miaf"), fourcc("heic"),
    fourcc("heix"), fourcc("heim"), fourcc("heis"), fourcc("avif"), fourcc("avio"), fourcc("msf1"), fourcc("hevc"),
    fourcc("hevx"), fourcc("hevm"), fourcc("hevs"), fourcc("avis") };

struct Contents {
    bool branded = false;        // a brand of the format, main or compatible
    bool avifBrand = false;      // the main brand is AVIF's
    bool primaryItem = false;    // a metadata box names a primary item
    bool sequence = false;       // a movie box
    std::optional<std::uint32_t> coding; // the primary picture's (primaryCoding), where read

    // Not a picture this codec decodes when its primary picture is coded other than as HEVC or
    // AV1. Where the item tables cannot be read, libheif's reading says why (in the decoder).
    bool recognised() const { return branded && (!coding || *coding == fourcc("hvc1") || *coding == fourcc("av01")); }
    bool avif() const { return coding ? *coding == fourcc("av01") : avifBrand; }
};

Contents contentsOf(const std::uint8_t* bytes, std::size_t size)
{
    Contents contents;
    if (!bytes || size < 16 || std::memcmp(bytes + 4, "ftyp", 4) != 0)
        return contents;
    const std::vector<Box> top = childBoxes(bytes, size);
    if (top.empty() || top.front().size < 8)
        return contents;
    // The main brand, the minor version, then the compatible brands.
    const Box& type = top.front();
    const std::uint32_t main = read32(type.payload, false);
    contents.avifBrand = main == fourcc("avif") || main == fourcc("avis");
    for (std::size_t at = 0; at + 4 <= type.size && !contents.branded; at += at == 0 ? 8 : 4) {
        const std::uint32_t brand = read32(type.payload + at, false);
        contents.branded = std::find(std::begin(kHEIFBrands), std::end(kHEIFBrands), brand) != std::end(kHEIFBrands);
    }
    if (!contents.branded)
        return contents;
    for (const Box& box : top) {
        contents.sequence = contents.sequence || box.type == fourcc("moov");
        if (box.type == fourcc("meta") && box.size >= 4) {
            for (const Box& child : childBoxes(box.payload + 4, box.size - 4))
                contents.primaryItem = contents.primaryItem || child.type == fourcc("pitm");
        }
    }
    contents.coding = primaryCoding(bytes, size);
    return contents;
}

// The EXIF block of a HEIF file: a 4-byte offset, then the TIFF block. Wrapped as a JPEG
// APP1 segment so that exiv2 reads it like any other.
std::vector<std::uint8_t> exifAsJPEG(const std::vector<std::uint8_t>& block)
{
    if (block.size() < 8)
        return {};
    const std::uint32_t skip = std::uint32_t(block[0]) << 24 | std::uint32_t(block[1]) << 16 | std::uint32_t(block[2]) << 8 | block[3];
    if (skip > block.size() - 4)
        return {};
    const std::size_t tiffSize = block.size() - 4 - skip;
    if (tiffSize + 8 > 0xFFFF)
        return {};
    std::vector<std::uint8_t> jpeg { 0xFF, 0xD8, 0xFF, 0xE1 };
    const std::size_t length = tiffSize + 8;
    jpeg.push_back(std::uint8_t(length >> 8));
    jpeg.push_back(std::uint8_t(length));
    jpeg.insert(jpeg.end(), { 'E', 'x', 'i', 'f', 0, 0 });
    jpeg.insert(jpeg.end(), block.begin() + 4 + skip, block.end());
    jpeg.insert(jpeg.end(), { 0xFF, 0xD9 });
    return jpeg;
}

// ---- What the coded pictures of a file will cost, read before libheif decodes anything.
//
// libheif checks the sizes a file declares (its "ispe" properties), but its HEVC decoder
// allocates what the coded stream's sequence parameter set says, which a damaged or hostile
// file sets to anything: a 64 x 49 picture whose tile claims 22000 x 22000 samples takes
// gigabytes. So every HEVC configuration ("hvcC") and AV1 configuration ("av1C") among the
// file's item properties is read here, and a file whose coded pictures are larger than its
// declared pictures justify is refused before any decode.

// Bits of a NAL unit or OBU, most significant first; reading past the end gives zeros and
// sets `overrun`.
class BitReader {
public:
    explicit BitReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) { }
    std::uint32_t bits(unsigned count)
    {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i) {
            const std::size_t byte = position_ >> 3;
            const unsigned bit = byte < bytes_.size() ? (bytes_[byte] >> (7 - (position_ & 7))) & 1 : 0;
            overrun_ = overrun_ || byte >= bytes_.size();
            value = value << 1 | bit;
            ++position_;
        }
        return value;
    }
    void skip(std::size_t count) { position_ += count; }
    // Exp-Golomb, as HEVC writes sizes.
    std::uint32_t unsignedExpGolomb()
    {
        unsigned zeros = 0;
        while (bits(1) == 0) {
            if (++zeros > 31 || overrun_)
                return 0xFFFFFFFFu;
        }
        return zeros == 0 ? 0 : (1u << zeros) - 1 + bits(zeros);
    }
    bool overrun() const { return overrun_ || (position_ >> 3) > bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool overrun_ = false;
};

struct CodedSize {
    std::uint32_t width = 0, height = 0;
};

// The picture size of an HEVC sequence parameter set (the NAL unit with its 2-byte header).
std::optional<CodedSize> hevcSequenceSize(const std::uint8_t* nal, std::size_t size)
{
    // Drop the emulation-prevention bytes (00 00 03).
    std::vector<std::uint8_t> rbsp;
    rbsp.reserve(size);
    unsigned zeros = 0;
    for (std::size_t i = 2; i < size; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(nal[i]);
    }
    BitReader r(std::move(rbsp));
    r.bits(4); // sps_video_parameter_set_id
    const unsigned subLayers = r.bits(3); // sps_max_sub_layers_minus1
    r.bits(1);
    r.skip(88); // general profile space, tier, idc, compatibility and constraint flags
    r.bits(8);  // general_level_idc
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (unsigned i = 0; i < subLayers; ++i) {
        profilePresent[i] = r.bits(1);
        levelPresent[i] = r.bits(1);
    }
    if (subLayers > 0)
        r.skip(2 * (8 - subLayers));
    for (unsigned i = 0; i < subLayers; ++i) {
        if (profilePresent[i])
            r.skip(88);
        if (levelPresent[i])
            r.skip(8);
    }
    r.unsignedExpGolomb(); // sps_seq_parameter_set_id
    if (r.unsignedExpGolomb() == 3) // chroma_format_idc
        r.bits(1);
    const std::uint32_t width = r.unsignedExpGolomb();
    const std::uint32_t height = r.unsignedExpGolomb();
    if (r.overrun())
        return std::nullopt;
    return CodedSize { width, height };
}

// The largest frame an AV1 sequence header OBU (its payload) allows.
std::optional<CodedSize> av1SequenceSize(const std::uint8_t* payload, std::size_t size)
{
    BitReader r(std::vector<std::uint8_t>(payload, payload + size));
    r.bits(3); // seq_profile
    r.bits(1); // still_picture
    if (r.bits(1)) { // reduced_still_picture_header
        r.bits(5);
    } else {
        bool decoderModel = false;
        unsigned delayLength = 0;
        if (r.bits(1)) { // timing_info_present_flag
            r.skip(64);
            if (r.bits(1)) { // equal_picture_interval: uvlc
                unsigned zeros = 0;
                while (!r.bits(1) && zeros < 32 && !r.overrun())
                    ++zeros;
                r.skip(zeros);
            }
            decoderModel = r.bits(1);
            if (decoderModel) {
                delayLength = r.bits(5) + 1;
                r.skip(32 + 5 + 5);
            }
        }
        const bool initialDisplayDelay = r.bits(1);
        const unsigned operatingPoints = r.bits(5) + 1;
        for (unsigned i = 0; i < operatingPoints && !r.overrun(); ++i) {
            r.bits(12);
            if (r.bits(5) > 7)
                r.bits(1);
            if (decoderModel && r.bits(1))
                r.skip(2 * delayLength + 1);
            if (initialDisplayDelay && r.bits(1))
                r.bits(4);
        }
    }
    const unsigned widthBits = r.bits(4) + 1, heightBits = r.bits(4) + 1;
    const std::uint64_t width = std::uint64_t(r.bits(widthBits)) + 1;
    const std::uint64_t height = std::uint64_t(r.bits(heightBits)) + 1;
    if (r.overrun())
        return std::nullopt;
    return CodedSize { std::uint32_t(std::min<std::uint64_t>(width, 0xFFFFFFFFu)), std::uint32_t(std::min<std::uint64_t>(height, 0xFFFFFFFFu)) };
}

// The coded picture sizes of every HEVC and AV1 configuration among the item properties, and
// the largest declared size ("ispe") there. False when the properties cannot be walked.
struct CodedPictures {
    std::vector<CodedSize> coded;
    CodedSize largestDeclared;
    // Every configuration is HEVC of 4:2:0 chroma and 8 bits a sample (and there is one).
    bool hevc420EightBits() const { return hevc && !other && !wider; }
    bool hevc = false, other = false, wider = false;
};

CodedPictures codedPictures(const std::uint8_t* bytes, std::size_t size)
{
    CodedPictures found;
    for (const Box& meta : childBoxes(bytes, size)) {
        if (meta.type != fourcc("meta") || meta.size < 4)
            continue;
        for (const Box& iprp : childBoxes(meta.payload + 4, meta.size - 4)) {
            if (iprp.type != fourcc("iprp"))
                continue;
            for (const Box& ipco : childBoxes(iprp.payload, iprp.size)) {
                if (ipco.type != fourcc("ipco"))
                    continue;
                for (const Box& property : childBoxes(ipco.payload, ipco.size)) {
                    const std::uint8_t* p = property.payload;
                    const std::size_t n = property.size;
                    if (property.type == fourcc("ispe") && n >= 12) {
                        found.largestDeclared.width = std::max(found.largestDeclared.width, read32(p + 4, false));
                        found.largestDeclared.height = std::max(found.largestDeclared.height, read32(p + 8, false));
                    } else if (property.type == fourcc("hvcC") && n >= 23) {
                        // chroma_format_idc, bit depths of luma and chroma less 8
                        found.hevc = true;
                        found.wider = found.wider || (p[16] & 3) != 1 || (p[17] & 7) != 0 || (p[18] & 7) != 0;
                        // 22 bytes of configuration, then arrays of NAL units by type.
                        std::size_t at = 23;
                        for (unsigned array = 0; array < p[22] && at + 3 <= n; ++array) {
                            const unsigned type = p[at] & 0x3F;
                            const unsigned count = read16(p + at + 1, false);
                            at += 3;
                            for (unsigned i = 0; i < count && at + 2 <= n; ++i) {
                                const std::size_t length = read16(p + at, false);
                                at += 2;
                                if (length > n - at)
                                    break;
                                if (type == 33) { // a sequence parameter set
                                    const auto coded = hevcSequenceSize(p + at, length);
                                    found.coded.push_back(coded ? *coded : CodedSize { 0xFFFFFFFFu, 0xFFFFFFFFu });
                                }
                                at += length;
                            }
                        }
                    } else if (property.type == fourcc("av1C") && n > 4) {
                        found.other = true;
                        // 4 bytes of configuration, then OBUs; the sequence header is type 1.
                        std::size_t at = 4;
                        while (at < n) {
                            const std::uint8_t header = p[at];
                            const unsigned type = (header >> 3) & 0x0F;
                            at += 1 + ((header & 0x04) ? 1 : 0);
                            std::uint64_t length = n - std::min(at, n);
                            if (header & 0x02) { // a LEB128 size follows
                                length = 0;
                                for (unsigned i = 0; i < 8 && at < n; ++i) {
                                    length |= std::uint64_t(p[at] & 0x7F) << (7 * i);
                                    if (!(p[at++] & 0x80))
                                        break;
                                }
                            }
                            if (at > n || length > n - at)
                                break;
                            if (type == 1) {
                                const auto coded = av1SequenceSize(p + at, std::size_t(length));
                                found.coded.push_back(coded ? *coded : CodedSize { 0xFFFFFFFFu, 0xFFFFFFFFu });
                            }
                            at += std::size_t(length);
                        }
                    }
                }
            }
        }
    }
    return found;
}

// A coded picture may exceed the largest declared one by the coding block padding (64 samples
// a side).
std::string codedSizeFailure(const CodedPictures& pictures, std::uint32_t primaryWidth, std::uint32_t primaryHeight)
{
    const std::uint64_t allowedWidth = std::max<std::uint64_t>(pictures.largestDeclared.width, primaryWidth) + 64;
    const std::uint64_t allowedHeight = std::max<std::uint64_t>(pictures.largestDeclared.height, primaryHeight) + 64;
    for (const CodedSize& coded : pictures.coded) {
        if (!acceptableSize(coded.width, coded.height) || coded.width > allowedWidth || coded.height > allowedHeight)
            return "too large: a coded picture of " + std::to_string(coded.width) + " x " + std::to_string(coded.height)
                + " pixels in a " + std::to_string(primaryWidth) + " x " + std::to_string(primaryHeight) + " picture";
    }
    return {};
}

} // namespace

std::string heifCodedSizeFailure(const std::uint8_t* bytes, std::size_t size, std::uint32_t primaryWidth,
    std::uint32_t primaryHeight)
{
    return codedSizeFailure(codedPictures(bytes, size), primaryWidth, primaryHeight);
}

namespace {

class HEIFDecoder final : public ImageDecoder {
public:
    HEIFDecoder(EncodedData data, Context context, Handle primary, std::string type, bool hevc420EightBits)
        : ImageDecoder(std::move(data)), context_(std::move(context)), primary_(std::move(primary)), type_(std::move(type)),
          hevc420EightBits_(hevc420EightBits)
    {
        const heif_color_profile_type profile = heif_image_handle_get_color_profile_type(primary_.get());
        if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
            icc_.resize(heif_image_handle_get_raw_color_profile_size(primary_.get()));
            if (icc_.empty() || heif_image_handle_get_raw_color_profile(primary_.get(), icc_.data()).code != heif_error_Ok)
                icc_.clear();
        }
    }

    std::string typeIdentifier() const override { return type_; }

    std::optional<PageDescription> page(std::size_t index) override
    {
        if (index != 0)
            return std::nullopt;
        PageDescription d;
        d.width = std::uint32_t(heif_image_handle_get_width(primary_.get()));
        d.height = std::uint32_t(heif_image_handle_get_height(primary_.get()));
        const int bits = heif_image_handle_get_luma_bits_per_pixel(primary_.get());
        d.bitsPerSample = bits > 0 ? std::uint32_t(bits) : 8;
        d.properties = basicPageProperties(d.width, d.height, d.bitsPerSample, colorSpaceFor(PlatformColorSpace::Model::RGB, icc_),
            heif_image_handle_has_alpha_channel(primary_.get()) != 0, 0, 0);
        heif_item_id exif = 0;
        if (heif_image_handle_get_list_of_metadata_block_IDs(primary_.get(), "Exif", &exif, 1) == 1) {
            std::vector<std::uint8_t> block(heif_image_handle_get_metadata_size(primary_.get(), exif));
            if (!block.empty() && heif_image_handle_get_metadata(primary_.get(), exif, block.data()).code == heif_error_Ok) {
                const auto jpeg = exifAsJPEG(block);
                if (!jpeg.empty())
                    mergeExiv2Properties(d.properties, jpeg.data(), jpeg.size());
            }
        }
        // libheif turns the picture upright while decoding; an EXIF orientation must not turn
        // it a second time.
        Value tiff = d.properties[kImagePropertyTIFFDictionary];
        if (tiff.isDictionary()) {
            tiff.set(kImagePropertyTIFFOrientation, 1);
            d.properties.set(kImagePropertyTIFFDictionary, tiff);
        }
        d.properties.set(kImagePropertyOrientation, 1);
        resolutionFromTIFF(d);
        return d;
    }

    DecodeResult decode(std::size_t index, const DecodeOptions& options) override
    {
        if (index != 0)
            return DecodeResult::failure("no such page");
        if (options.isCancelled())
            return DecodeResult::failure("cancelled");
        if (options.mode == DecodeMode::EmbeddedThumbnail || options.mode == DecodeMode::Thumbnail) {
            heif_item_id id = 0;
            if (heif_image_handle_get_list_of_thumbnail_IDs(primary_.get(), &id, 1) == 1) {
                heif_image_handle* raw = nullptr;
                const heif_error error = heif_image_handle_get_thumbnail(primary_.get(), id, &raw);
                Handle thumb(raw); // released on every road
                if (error.code == heif_error_Ok && raw) {
                    const int longest = std::max(heif_image_handle_get_width(raw), heif_image_handle_get_height(raw));
                    if (options.mode == DecodeMode::EmbeddedThumbnail || options.maxPixelSize == 0
                        || longest >= int(options.maxPixelSize)) {
                        DecodeResult r = decodeHandle(thumb.get(), options);
                        if (r.image)
                            return r;
                    }
                }
            }
        }
        return decodeHandle(primary_.get(), options);
    }

private:
    DecodeResult decodeHandle(heif_image_handle* handle, const DecodeOptions& options)
    {
        const int w = heif_image_handle_get_width(handle), h = heif_image_handle_get_height(handle);
        if (w <= 0 || h <= 0 || !acceptableSize(std::uint32_t(w), std::uint32_t(h)))
            return DecodeResult::failure(tooLargeFailure(std::uint32_t(std::max(w, 0)), std::uint32_t(std::max(h, 0))));
        const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
        const bool deep = !options.isThumbnail() && heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
        const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_BE : heif_chroma_interleaved_RRGGBB_BE)
                                        : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        std::unique_ptr<heif_decoding_options, OptionsDeleter> decodeOptions(heif_decoding_options_alloc());
        // The tiles of a grid on libheif's threads, a picture of one piece on libde265's
        // (none beside this one for a single thread).
        const unsigned tiles = hevcTileThreads(options.threads);
        heif_context_set_max_decoding_threads(context_.get(), tiles > 1 ? int(tiles) : 0);
#if VISTEL_HAVE_LIBDE265
        const unsigned rows = hevcRowThreads(options.threads);
        const hevc::Workers workers(rows > 1 ? int(rows) : 0);
#endif
        if (options.isThumbnail() && reducesInYCbCr(handle)) {
            std::uint32_t fittedW = 0, fittedH = 0;
            fittedSize(std::uint32_t(w), std::uint32_t(h), options.maxPixelSize, fittedW, fittedH);
            if (fittedW != std::uint32_t(w) || fittedH != std::uint32_t(h)) {
#if VISTEL_HAVE_LIBDE265
                if (handle == primary_.get()) {
                    if (std::optional<DecodeResult> r = reducedGridFromYCbCr(options, fittedW, fittedH))
                        return std::move(*r);
                }
#endif
                return reducedFromYCbCr(handle, options, decodeOptions.get());
            }
        }
        heif_image* raw = nullptr;
        const heif_error error = heif_decode_image(handle, &raw, heif_colorspace_RGB, chroma, decodeOptions.get());
        Image image(raw); // released on every road, also when libheif answers an error with an image
        if (error.code != heif_error_Ok || !raw)
            return DecodeResult::failure(failureText(error));
        const int outW = heif_image_get_width(raw, heif_channel_interleaved);
        const int outH = heif_image_get_height(raw, heif_channel_interleaved);
        int stride = 0;
        const std::uint8_t* plane = heif_image_get_plane_readonly(raw, heif_channel_interleaved, &stride);
        if (!plane || outW <= 0 || outH <= 0 || !acceptableSize(std::uint32_t(outW), std::uint32_t(outH)))
            return DecodeResult::failure("HEIF decoding failed");
        const std::size_t channels = alpha ? 4 : 3;
        const std::size_t bytesPerSample = deep ? 2 : 1;
        const std::size_t rowBytes = std::size_t(outW) * channels * bytesPerSample;
        if (std::size_t(stride) < rowBytes)
            return DecodeResult::failure("HEIF decoding failed");
        const auto colorSpace = colorSpaceFor(PlatformColorSpace::Model::RGB, icc_);
        const std::uint32_t alphaInfo = alpha ? kImageAlphaLast : kImageAlphaNone;
        std::uint32_t fittedW = std::uint32_t(outW), fittedH = std::uint32_t(outH);
        if (options.isThumbnail())
            fittedSize(std::uint32_t(outW), std::uint32_t(outH), options.maxPixelSize, fittedW, fittedH);
        if (fittedW != std::uint32_t(outW) || fittedH != std::uint32_t(outH)) {
            // Reduced straight from libheif's picture (8-bit for thumbnails): no second copy of it.
            RowReducer reducer(std::uint32_t(outW), std::uint32_t(outH), fittedW, fittedH, channels);
            for (int y = 0; y < outH; ++y)
                reducer.addRow(plane + std::size_t(y) * std::size_t(stride));
            auto reduced = PlatformImage::create(fittedW, fittedH, 8, 8 * channels, reducer.rowBytes(), alphaInfo, colorSpace,
                reducer.finish());
            if (!reduced)
                return DecodeResult::failure("cannot make the picture");
            return DecodeResult { reduced, {}, false };
        }
        std::vector<std::uint8_t> pixels(rowBytes * std::size_t(outH));
        for (int y = 0; y < outH; ++y)
            std::memcpy(pixels.data() + std::size_t(y) * rowBytes, plane + std::size_t(y) * std::size_t(stride), rowBytes);
        if (deep) {
            // Samples of 10 or 12 bits in 16-bit words: stretch them to the full 16-bit range.
            const int bits = std::clamp(heif_image_get_bits_per_pixel_range(raw, heif_channel_interleaved), 9, 16);
            for (std::size_t i = 0; i + 1 < pixels.size(); i += 2) {
                const std::uint32_t v = std::uint32_t(pixels[i]) << 8 | pixels[i + 1];
                const std::uint32_t wide = std::min<std::uint32_t>(0xFFFF, (v << (16 - bits)) | (v >> (2 * bits - 16)));
                pixels[i] = std::uint8_t(wide >> 8);
                pixels[i + 1] = std::uint8_t(wide);
            }
        }
        auto picture = PlatformImage::create(std::size_t(outW), std::size_t(outH), 8 * bytesPerSample,
            8 * bytesPerSample * channels, rowBytes, alphaInfo, colorSpace, std::move(pixels));
        if (!picture)
            return DecodeResult::failure("cannot make the picture");
        return DecodeResult { picture, {}, false };
    }

    // Whether a reduced decode may go through the picture's own samples: 8-bit HEVC in 4:2:0
    // without alpha, whose colours libheif would turn into RGB as BT.601 in full range (its
    // own choice without a colour profile, or a profile that says so).
    bool reducesInYCbCr(heif_image_handle* handle) const
    {
        if (!hevc420EightBits_ || heif_image_handle_has_alpha_channel(handle))
            return false;
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx)
            return true;
        const auto matrix = nclx->matrix_coefficients;
        const bool bt601 = (matrix == heif_matrix_coefficients_unspecified || matrix == heif_matrix_coefficients_ITU_R_BT_470_6_System_B_G
                               || matrix == heif_matrix_coefficients_ITU_R_BT_601_6)
            && nclx->full_range_flag;
        heif_nclx_color_profile_free(nclx);
        return bt601;
    }

    // The picture reduced in its YCbCr samples and made RGB at the reduced size: each row with
    // its chroma row's samples spread over the pixels they cover (as libheif's conversion spreads
    // them), averaged as the RGB picture would be, then turned into RGB (rgbFromYCbCr: BT.601 in
    // full range), four bytes a pixel blue first (the layout screens draw from). libheif's
    // conversion of the whole picture, and the memory it would take, are left out.
    DecodeResult reducedFromYCbCr(heif_image_handle* handle, const DecodeOptions& options, const heif_decoding_options* decodeOptions)
    {
        heif_image* raw = nullptr;
        const heif_error error = heif_decode_image(handle, &raw, heif_colorspace_YCbCr, heif_chroma_420, decodeOptions);
        Image image(raw); // released on every road
        if (error.code != heif_error_Ok || !raw)
            return DecodeResult::failure(failureText(error));
        const int w = heif_image_get_width(raw, heif_channel_Y), h = heif_image_get_height(raw, heif_channel_Y);
        const int cw = heif_image_get_width(raw, heif_channel_Cb), ch = heif_image_get_height(raw, heif_channel_Cb);
        int strides[3] = {};
        const std::uint8_t* planes[3] = {};
        const heif_channel channels[3] = { heif_channel_Y, heif_channel_Cb, heif_channel_Cr };
        for (int c = 0; c < 3; ++c) {
            planes[c] = heif_image_get_plane_readonly(raw, channels[c], &strides[c]);
            if (heif_image_get_bits_per_pixel_range(raw, channels[c]) != 8)
                planes[c] = nullptr;
        }
        if (heif_image_get_colorspace(raw) != heif_colorspace_YCbCr || heif_image_get_chroma_format(raw) != heif_chroma_420
            || !planes[0] || !planes[1] || !planes[2] || w <= 0 || h <= 0 || !acceptableSize(std::uint32_t(w), std::uint32_t(h))
            || cw < (w + 1) / 2 || ch < (h + 1) / 2 || heif_image_get_width(raw, heif_channel_Cr) < cw
            || heif_image_get_height(raw, heif_channel_Cr) < ch || strides[0] < w || strides[1] < cw || strides[2] < cw)
            return DecodeResult::failure("HEIF decoding failed");
        std::uint32_t fittedW = 0, fittedH = 0;
        fittedSize(std::uint32_t(w), std::uint32_t(h), options.maxPixelSize, fittedW, fittedH);
        RowReducer reducer(std::uint32_t(w), std::uint32_t(h), fittedW, fittedH, 3);
        std::vector<std::uint8_t> row(std::size_t(w) * 3);
        for (int y = 0; y < h; ++y) {
            if (y % 64 == 0 && options.isCancelled())
                return DecodeResult::failure("cancelled");
            const std::uint8_t* luma = planes[0] + std::size_t(y) * std::size_t(strides[0]);
            const std::uint8_t* cb = planes[1] + std::size_t(y / 2) * std::size_t(strides[1]);
            const std::uint8_t* cr = planes[2] + std::size_t(y / 2) * std::size_t(strides[2]);
            std::uint8_t* out = row.data();
            for (int x = 0; x < w; ++x, out += 3) {
                out[0] = luma[x];
                out[1] = cb[x / 2];
                out[2] = cr[x / 2];
            }
            reducer.addRow(row.data());
        }
        return pictureFromReducedYCbCr(reducer.finish(), fittedW, fittedH);
    }

#if VISTEL_HAVE_LIBDE265
    // A plain grid's tiles decoded and reduced here (decodeReducedGrid, HEIFGrid.h). None when
    // the primary picture is no plain grid, or a tile comes out other than it says.
    std::optional<DecodeResult> reducedGridFromYCbCr(const DecodeOptions& options, std::uint32_t fittedW, std::uint32_t fittedH)
    {
        // Read for this decode only: the tiles' bytes are not kept beside the file's.
        const std::optional<HEIFGrid> grid = readHEIFGrid(data_.bytes, data_.size);
        if (!grid)
            return std::nullopt;
        // libheif's size of a picture shown turned is the turned one.
        const bool across = grid->turns % 2 != 0;
        const std::uint32_t shownW = across ? grid->height : grid->width, shownH = across ? grid->width : grid->height;
        if (int(shownW) != heif_image_handle_get_width(primary_.get()) || int(shownH) != heif_image_handle_get_height(primary_.get()))
            return std::nullopt;
        return decodeReducedGrid(*grid, options, fittedW, fittedH, icc_);
    }
#endif

    static DecodeResult pictureOfBGRX(Ref<PlatformImage> picture)
    {
        if (!picture)
            return DecodeResult::failure("cannot make the picture");
        return DecodeResult { picture, {}, false };
    }

    DecodeResult pictureFromReducedYCbCr(const std::vector<std::uint8_t>& reduced, std::uint32_t fittedW, std::uint32_t fittedH)
    {
        std::vector<std::uint8_t> pixels(std::size_t(fittedW) * fittedH * 4);
        bgrxFromYCbCr(reduced.data(), std::min(reduced.size() / 3, std::size_t(fittedW) * fittedH), pixels.data());
        return pictureOfBGRX(PlatformImage::create(fittedW, fittedH, 8, 32, std::size_t(fittedW) * 4, kBGRX,
            colorSpaceFor(PlatformColorSpace::Model::RGB, icc_), std::move(pixels)));
    }

    Context context_;
    Handle primary_;
    std::string type_;
    std::vector<std::uint8_t> icc_;
    bool hevc420EightBits_;
};

} // namespace

unsigned hevcRowThreads(unsigned threads)
{
    threads = std::clamp(threads, 1u, 256u);
    return threads > 1 ? std::max(2 * threads, 4u) : 1;
}

unsigned hevcTileThreads(unsigned threads)
{
    threads = std::clamp(threads, 1u, 256u);
    return threads > 1 ? std::max(2 * threads, 16u) : 1;
}

const std::vector<CodecFormat>& HEIFCodec::formats() const
{
    static const std::vector<CodecFormat> list {
        { "public.heic", "HEIF image", "HEIC", "heic,heif,hif", "heic", "image/heic" },
        { "public.avif", "AVIF image", "AVIF", "avif", "avif", "image/avif" },
    };
    return list;
}

bool HEIFCodec::recognises(const std::uint8_t* bytes, std::size_t size) const
{
    return contentsOf(bytes, size).recognised();
}

std::unique_ptr<ImageDecoder> HEIFCodec::openData(EncodedData data, std::string& failure, CodecDecodeKind&) const
{
    const Contents contents = contentsOf(data.bytes, data.size);
    if (!contents.recognised())
        return nullptr;
    if (contents.sequence && !contents.primaryItem) {
        failure = "an image sequence with no still picture";
        return nullptr;
    }
    initializeOnce();
    Context context(heif_context_alloc());
    if (!context)
        return nullptr;
    // libheif's own limit, on every size the file declares (tiles, grids, auxiliary pictures)
    // and on every plane it decodes, whatever the coded stream claims: no side longer than the
    // pixel limit allows for a square picture (16384 by default). libheif compares sides, not
    // areas, so HEIF panoramas longer than that are refused too.
    const auto side = std::uint64_t(std::sqrt(double(maxImagePixels())));
    heif_context_set_maximum_image_size_limit(context.get(), int(std::clamp<std::uint64_t>(side, 1, 1 << 15)));
    if (const heif_error error = heif_context_read_from_memory_without_copy(context.get(), data.bytes, data.size, nullptr);
        error.code != heif_error_Ok) {
        failure = error.code == heif_error_Invalid_input && error.subcode == heif_suberror_End_of_data ? truncatedFailure(data.size)
                                                                                                       : failureText(error);
        return nullptr;
    }
    heif_image_handle* raw = nullptr;
    const heif_error error = heif_context_get_primary_image_handle(context.get(), &raw);
    Handle primary(raw); // released on every road
    if (error.code != heif_error_Ok || !raw) {
        failure = failureText(error);
        return nullptr;
    }
    const int w = heif_image_handle_get_width(raw), h = heif_image_handle_get_height(raw);
    if (w <= 0 || h <= 0 || !acceptableSize(std::uint32_t(w), std::uint32_t(h))) {
        failure = tooLargeFailure(std::uint32_t(std::max(w, 0)), std::uint32_t(std::max(h, 0)));
        return nullptr;
    }
    const CodedPictures pictures = codedPictures(data.bytes, data.size);
    failure = codedSizeFailure(pictures, std::uint32_t(w), std::uint32_t(h));
    if (!failure.empty())
        return nullptr;
    return std::make_unique<HEIFDecoder>(std::move(data), std::move(context), std::move(primary),
        contents.avif() ? "public.avif" : "public.heic", pictures.hevc420EightBits());
}

} // namespace vistel::codec
