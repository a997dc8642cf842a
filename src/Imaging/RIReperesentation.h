#pragma once
// RIReperesentation: the one image representation through which the program reads pictures.
//
// It picks the first codec plug-in that accepts the encoded bytes, reads size, resolution,
// metadata and EXIF orientation without decoding, decodes the pixels at once or on first
// demand (drawing, cgImage(), copy()), makes thumbnails of a requested size, makes scaled
// upright copies of decoded pictures, and draws with the orientation applied. Sizes, pixel
// counts and drawing are oriented: a picture stored 400 x 300 with orientation 6 reports
// 300 x 400.
//
// Codecs. The first use of the class (from whatever thread comes first, often an updater
// thread) bootstraps the codecs once over CodecPlugInHost::shared() (RICodecRegistry) and
// registers the class with ImageRepRegistry. The type lists below answer empty without a codec
// core.
//
// Threads. A representation is meant for one thread at a time, but every member is safe to
// call concurrently: decoding is serialised by the representation's own lock, and
// stopProgress() may come from any thread while a decode runs; it only raises the pending
// request's cancel flag, which the decoder polls. The screen scale factor is set once by the
// GUI at start-up and read atomically; updater threads never touch screens.
//
// Ownership. The representation holds one reference to the decode state and to the decoded
// bitmap; the decode state and the pending request are released as soon as the pixels are
// decoded.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QTransform>

#include "Imaging/CodecPlugInContract.h"
#include "Platform/ThreadSafety.h"
#include "Imaging/ComSupport.h"
#include "Imaging/PictureData.h"
#include "Imaging/RICodecRegistry.h"
#include "Platform/Imaging/ImageRep.h"
#include "Platform/Outcome.h"
#include "Platform/Value.h"

class QImage;
class QPainter;

namespace vistel {

class Bundle;

// What the small-thumbnail path needs of the camera information: the camera code installs one
// (RIReperesentation::setCameraThumbnailSource), tests install fakes. Called on updater threads.
class ICADeviceThumbnailSource {
public:
    virtual ~ICADeviceThumbnailSource() = default;
    // The file object behind a camera path ("ICA:/<id>/name"); null when there is none.
    virtual Ref<Object> icaFileSystemObjectAtPath(std::string_view path) = 0;
    // The object's thumbnail bytes; null or empty when the camera has none.
    virtual std::shared_ptr<const Value::Bytes> fileSystemObjectThumbnailData(const Ref<Object>& object) = 0;
    // The object's pixel size as the camera reports it; an empty size when unknown.
    virtual QSizeF fileSystemObjectResolution(const Ref<Object>& object) = 0;
    // The whole bytes of the camera file at `path` (a non-picture only up to a size cap); null
    // when there is no such file or it cannot be read.
    virtual std::shared_ptr<const Value::Bytes> dataAtPath(std::string_view) { return nullptr; }
};

class RIReperesentation final : public ImageRep {
public:
    using Data = PictureData;

    // No camera makes a picture file larger than this: a larger file is refused unread, as a
    // file that cannot be decoded ("too large a file: N bytes").
    static constexpr std::uint64_t kMaxPictureFileBytes = 1ull << 30;

    // ---- Codec bootstrap and decodable types

    // Bootstraps the codecs once (later calls wait for the first to finish). Every member below
    // calls it, so callers need not.
    static void initialize();
    static Ref<RICodecRegistry> codecRegistry();

    // The document-type dictionaries of all installed codecs.
    static Value imageUnfilteredFileTypesProperties();
    static std::vector<std::string> imageUnfilteredFileTypes();
    static std::vector<std::string> imageUnfilteredTypes();
    static std::vector<std::string> imageUnfilteredPasteboardTypes();
    static std::vector<std::string> imagePasteboardTypes();
    // YES when the name's extension (any case) is decodable; the folder flag is not consulted.
    static bool isFileSystemItemDecodableByName(std::string_view name, bool isFolder);
    // Merges document types into the bundle's Info.plist by "CFBundleTypeName" and writes the
    // file back (safely) only when it changed. Entries without a name are kept as they are.
    // True when the file was written.
    static bool tryToUpdateBundle(const Bundle& bundle, const Value& fileTypesProperties);
    // The same merge on one Info.plist file.
    static bool tryToUpdateInfoPlistAtPath(const std::string& path, const Value& fileTypesProperties);
    // The merged "CFBundleDocumentTypes" array (the merge itself, without files).
    static Value mergeDocumentTypes(const Value& existing, const Value& fileTypesProperties);

    // ---- Screen

    // The main screen's user-space scale factor (default 1.0): set once by the GUI.
    static void setMainScreenScaleFactor(double factor);
    static double mainScreenScaleFactor();

    // ---- Camera thumbnails

    static void setCameraThumbnailSource(std::shared_ptr<ICADeviceThumbnailSource> source);

    // ---- Making representations

    // YES when a codec accepts the bytes; without `outDecoder` the decode state it made is
    // released again, with it the caller receives it (one reference).
    static bool canInitWithData(const Data& data);
    static bool canInitWithData(const Data& data, AutoPtr<IImageDecodeState>* outDecoder);

    // What the factories below answer: the representation, or the failure (see "Failures").
    using Made = Outcome<Ref<RIReperesentation>>;
    // A representation of the first codec that accepts the bytes, with size, resolution,
    // metadata and orientation read; pixels decoded now, or at first use when `lazy`. A failure
    // when no codec accepts the bytes or reading fails. `fileName` (optional) names the file
    // in the log line a failure writes.
    [[nodiscard]] static Made imageRepWithData(const Data& data, bool lazy = false, std::string_view fileName = {});
    [[nodiscard]] static Made imageRepWithData(Value::Bytes data, bool lazy = false, std::string_view fileName = {});
    // Where a thumbnail comes from: the picture's embedded thumbnail (codec mode 0), a reduced
    // decode of the picture (mode 6), or whichever gives one of the size (mode 4).
    enum class ThumbnailSource { EmbeddedThumbnail, ReducedDecode, Either };
    // A thumbnail no larger than `size`, from `source`. Decoded at first use.
    [[nodiscard]] static Made imageRepWithThumbnailForData(const Data& data, float size, ThumbnailSource source,
        std::string_view fileName = {});
    // What an upright copy is for: drawing (sRGB, RGB: fastest to paint), encoding (sRGB, grey
    // stays grey), or encoding in the picture's own grey or RGB colour space and profile.
    enum class CopyPurpose { Drawing, Encoding, EncodingInOwnColorSpace };
    // An upright copy of `image` (which has the orientation in `metadata`) scaled to fill
    // `targetSize` (whole pixels, fractions dropped), 8 bits, orientation 1, with premultiplied
    // alpha only when the picture has alpha. At the picture's own size every pixel is the
    // source's.
    static Ref<RIReperesentation> createWithCGImage(const Ref<PlatformImage>& image, QSizeF targetSize,
        const Value& metadata, bool highQuality, CopyPurpose purpose = CopyPurpose::Drawing);
    // The bytes of the file at `path`, its size when opened: a volume path's file mapped
    // read-only when it is of a format the program decodes itself (JPEG, PNG, GIF, BMP, WebP)
    // and no DecodeApart lives on the thread, else copied by the kernel into a sealed memory
    // file (camera RAW, HEIF, TIFF: a codec that decodes in a decoder process hands the file
    // over as it is). Either way the program holds only the pages a codec reads, never the
    // whole file. A copy holds the picture as far as its structure reaches where the format
    // tells (PictureExtent.h), not what another program appended after it: a decoder process
    // maps no more than the picture. A camera path's bytes come through the camera source. A
    // file larger than
    // kMaxPictureFileBytes is not read: its data holds only its size, and every open refuses
    // it. Null for other paths and for files that cannot be read (errno tells why). A file's
    // data names the file as it was opened (PictureData::file()).
    static Data dataAtPath(std::string_view path);
    // The same, for a file read before and let go since (`file`: what its data's file() said):
    // when the file at `path` is no longer that one (another took its name, it was written
    // since), its data is PictureData::changedFile(), which every open refuses as "the file
    // changed or could not be read while it was decoded".
    static Data dataAtPath(std::string_view path, const PictureFileIdentity& file);
    // The bytes of the file at `path` as dataAtPath reads them, every one of them: for a copy
    // of the file itself.
    static Data wholeFileAtPath(std::string_view path);
    // A small thumbnail of the file at `path`: a volume path reads the file, a camera path asks
    // the camera for its thumbnail. A failure of a decode's kind when what was read cannot be
    // decoded (see "Failures"); status::NoSuchObject for a camera file the camera does not know or has no thumbnail
    // of, and status::ParameterError for a path of neither kind (both without a reason).
    [[nodiscard]] static Made createWithSmallThumbnailForPath(std::string_view path, float targetThumbnailSize,
        ThumbnailSource source);

    // ---- Failures
    //
    // A failed open or decode answers a Failure (a factory's, decoded()'s) whose status is how
    // it ended, the codec contract's kind (statusOfDecodeKind): status::NoCodec, a file the
    // codecs cannot read; status::DecoderStopped, a file that stopped its decoder process (a
    // crash, its time or memory limit); status::DecoderKilledFromOutside, one whose decoder
    // processes were killed from outside (no fault of the file); status::UserCanceled, a decode
    // stopped by stopProgress() or an ending program. Callers decide by the status, never by the
    // words, which are for logs.
    //
    // Every failure to open or decode writes one log line, "RIReperesentation::open <file>:
    // <cause>" or "RIReperesentation::decode <file>: <cause>", the file being the name given
    // to the factory, or the byte count. Causes are short: "empty file", "not a picture",
    // "too large a file: 2147483648 bytes",
    // "truncated at byte 812", "too large: 65535 x 65535 pixels", "unsupported compression:
    // ...", "the file changed or could not be read while it was decoded" (a mapped file cut
    // shorter meanwhile, or a volume that failed), or the decoder's own words. A decode that gives an incomplete picture logs too; a
    // cancelled one is kept as "cancelled" and not logged.
    //
    // A caller that tells of failures in its own way (the catalogue, once per folder) holds a
    // QuietFailures on its thread: failures there are still answered (a factory's reason(),
    // lastFailure()) but not logged.
    class QuietFailures {
    public:
        QuietFailures();
        ~QuietFailures();
        QuietFailures(const QuietFailures&) = delete;
        QuietFailures& operator=(const QuietFailures&) = delete;

    private:
        bool previous_;
    };

    // ---- Decoding apart from the program
    //
    // While a DecodeApart lives on a thread, representations opened there decode in a decoder
    // process (CODEC_OPEN_IN_DECODER_PROCESS), as RAW and HEIF always do, where their codecs can:
    // for a picture the program may have died decoding, which may then cost a decoder process
    // but not the program. Such a decode that stops its decoder process fails with
    // status::DecoderStopped.
    class DecodeApart {
    public:
        DecodeApart();
        ~DecodeApart();
        DecodeApart(const DecodeApart&) = delete;
        DecodeApart& operator=(const DecodeApart&) = delete;

    private:
        bool previous_;
    };
    // The status a failure of the codec contract's kind carries, and the kind a status tells:
    // any status but the four above is a file the codecs cannot read (CODEC_DECODE_UNDECODABLE);
    // status::NoError is CODEC_DECODE_DECODED.
    static StatusCode statusOfDecodeKind(CodecDecodeKind kind);
    static CodecDecodeKind decodeKindOfStatus(StatusCode status);

    // Why this representation's last open or decode failed or was incomplete, in words for a
    // log; empty when nothing went wrong.
    std::string lastFailure() const;
    // How many pictures the calling thread has decoded through the codecs (a diagnostic:
    // tests prove that a thread decodes nothing).
    static std::uint64_t decodeCountOnCurrentThread();

    // ---- Accessors

    void setSize(QSizeF size) override;
    void setPixelsHigh(std::size_t pixels) override;
    QSizeF dpi() const;
    std::string type() const;
    // The codec's metadata; empty dictionaries when it gave none.
    Value imageMetadata() const;
    Value pageMetadata() const;
    std::uint32_t imageOrientation() const;
    // Stores the orientation, also in the page metadata's {TIFF} dictionary.
    void setImageOrientation(std::uint32_t orientation);
    QSizeF convertSizeWithOrientation(QSizeF size) const;

    // ---- Decoding and drawing

    // The decoded pixels (decoding on first use), or how the decode failed (see "Failures").
    [[nodiscard]] Outcome<Ref<PlatformImage>> decoded();
    // The same, null when decoding fails.
    Ref<PlatformImage> cgImage() override;
    // Draws upright into `rect` of the painter's coordinates; false when there are no pixels.
    bool drawInRect(QPainter& painter, const QRectF& rect);
    // At the pixel size, at the origin or at a point.
    bool draw(QPainter& painter);
    bool drawAtPoint(QPainter& painter, QPointF point);
    // Raises the cancel flag of a pending decode request; safe from any thread.
    void stopProgress();
    // A copy holding the decoded pixels (decoding this one if needed), size, resolution,
    // orientation, type and metadata; no decode state.
    Ref<RIReperesentation> copy();
    // Diagnostic: logs the image metadata and each page's.
    void logMetadata();

    // ---- Orientation (EXIF 1-8)

    // The {TIFF} Orientation of a property dictionary; 1 when missing or outside 1-8.
    static std::uint32_t imageOrientationFromMetadata(const Value& metadata);
    // Width and height exchanged for orientations above 4.
    static QSizeF convertSizeWithOrientation(std::uint32_t orientation, QSizeF sourceSize);
    // The transform that shows a picture drawn centred at the origin upright, for a y-down
    // painter (the mirror image of the y-up transform: same order, angles negated).
    static QTransform contextTransformForOrientation(std::uint32_t orientation);
    static void applyContectTransformForOrientation(std::uint32_t orientation, QPainter& painter);
    // The stored pixels shown upright: mirrored and turned by whole pixels, so every pixel of
    // the result is one of the source's.
    static QImage uprightImage(const QImage& stored, std::uint32_t orientation);

    // ---- For tests and diagnostics

    // The decode mode the pending request asks for; -1 when none is pending.
    int pendingDecodeMode() const;
    QSize pendingDecodeSize() const;
    bool isDecoded() const;

    ~RIReperesentation() override;

private:
    RIReperesentation();
    bool initImageWithData(const Data& data, bool lazy);
    bool initImageWithThumbnailForData(const Data& data, float size, ThumbnailSource source);
    // The decode state of the first codec that accepts the bytes; without one, `failure` says
    // why and `kind` how the open ended.
    static AutoPtr<IImageDecodeState> openWithCodecs(const Data& data, std::string& failure, CodecDecodeKind& kind);
    static Data dataOfFileAtPath(std::string_view path, const PictureFileIdentity* expected, bool wholeFile = false);
    bool openLocked(const Data& data) REQUIRES(decodeLock_);
    bool loadInformation() REQUIRES(decodeLock_);
    // The factories' common end: the representation, or why it could not be made.
    static Made madeOrFailure(Ref<RIReperesentation> rep, bool made);
    // The last open's or decode's failure.
    Failure failureLocked() const REQUIRES(decodeLock_);
    // Keeps a failure, of `kind`, and logs it (not a cancel).
    void noteFailureLocked(std::string_view action, CodecDecodeKind kind, std::string cause) REQUIRES(decodeLock_);
    // The decode state's own words for its last failure, or `fallback`.
    std::string decoderFailureLocked(std::string_view fallback) const REQUIRES(decodeLock_);
    // Decodes the pending request and takes its bitmap.
    bool decodePendingLocked(bool refreshType) REQUIRES(decodeLock_);
    void takeBitmapLocked(IZOVImage* image) REQUIRES(decodeLock_);
    void clearRequestLocked() REQUIRES(decodeLock_);

    // Serialises decoding and the fields it writes. Recursive: a codec may call back.
    mutable RecursiveMutex decodeLock_;
    AutoPtr<IZOVImage> zovImage_ GUARDED_BY(decodeLock_);
    AutoPtr<IImageDecodeState> decoder_ GUARDED_BY(decodeLock_);
    std::unique_ptr<IDP_DecodeParam> decodeParam_ GUARDED_BY(decodeLock_);
    QSizeF originalSize_ GUARDED_BY(decodeLock_);
    QSizeF dpi_ GUARDED_BY(decodeLock_) {72, 72};
    std::string dataType_ GUARDED_BY(decodeLock_);
    Value imageMetadata_ GUARDED_BY(decodeLock_) = Value::dictionary();
    Value pageMetadata_ GUARDED_BY(decodeLock_) = Value::dictionary();
    std::uint32_t imageOrientation_ GUARDED_BY(decodeLock_) = 1;
    // For the log; may be empty. Set by the factory before the representation is shared,
    // fixed after.
    std::string fileName_;
    std::size_t dataSize_ GUARDED_BY(decodeLock_) = 0;
    // The bytes the decode state reads, while it lives: whether they could all be read.
    Data data_ GUARDED_BY(decodeLock_);
    std::string lastFailure_ GUARDED_BY(decodeLock_);
    // How the last open or decode ended; CODEC_DECODE_DECODED for one that gave what was asked,
    // an incomplete picture included.
    CodecDecodeKind lastKind_ GUARDED_BY(decodeLock_) = CODEC_DECODE_DECODED;

    // The pending request's progress object, reachable by stopProgress() without waiting for a
    // running decode: guarded by its own lock, never held while decoding.
    mutable Mutex progressLock_ ACQUIRED_AFTER(decodeLock_);
    AutoPtr<IProgress> pendingProgress_ GUARDED_BY(progressLock_);
};

} // namespace vistel
