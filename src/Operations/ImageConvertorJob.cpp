#include "Operations/ImageConvertorJob.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <qpdf/qpdf-c.h>

#include "Common/Alert/ZovThreadSafeAlert.h"
#include "Common/FileSystem/FileSystemFunctions.h"
#include "Common/FileSystem/MountTable.h"
#include "Common/FileSystem/NSFileManagerLeopardCompatibility.h"
#include "Common/Strings/NSStringExtensions.h"
#include "Platform/NSStringDevices.h"
#include "Common/Tools/Threads/NSThreadExt.h"
#include "Common/Volumes/ZovImageCaptureDeviceInfo.h"
#include "Common/Volumes/ZovVolumeManager.h"
#include "Common/XML/XMLDocumentID.h"
#include "Imaging/RIReperesentation.h"
#include "Imaging/Turn/PictureTurn.h"
#include "Operations/ConversionMemoryBudget.h"
#include "Operations/FileOperation.h"
#include "Operations/ImageConvertor.h"
#include "Operations/InPlaceRewrites.h"
#include "Platform/FileOperations/FSFileOperation.h"
#include "Platform/DecodeLanes.h"
#include "Platform/FileDataCopy.h"
#include "Platform/FileOperations/FileTree.h"
#include "Platform/FilePaths.h"
#include "Platform/FolderListing.h"
#include "Platform/Formatter.h"
#include "Platform/Imaging/ImageDestination.h"
#include "Platform/Imaging/TypeIdentifiers.h"
#include "Platform/Log.h"
#include "Platform/ProcessorCount.h"
#include "Platform/RunLoop.h"
#include "Platform/StatusCodes.h"
#include "ZovClass.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

constexpr const char* kPDFType = "com.adobe.pdf";
// The largest picture the conversion makes.
constexpr double kMaxPixels = double(1 << 28);
// What a picture in a format we cannot write (HEIC, camera RAW) becomes when it is resized.
constexpr const char* kUnwritableFormatOutputType = "public.jpeg";

bool canWriteType(const std::string& type)
{
    const auto& writable = ImageDestination::typeIdentifiers();
    return type == kPDFType || std::find(writable.begin(), writable.end(), type) != writable.end();
}

std::string baseOf(const std::string& name)
{
    const std::string extension = pathExtension(name);
    return extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
}

std::string lowercased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool somethingAt(const std::string& path)
{
    return FileSystemFunctions::fileExistsAtPath(path) || NSStringExtensions::uniquePathIsTaken(path);
}

int statusOfUnreadable(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return statusFromErrno(errno);
    if (S_ISDIR(info.st_mode))
        return statusFromErrno(EISDIR);
    if (::access(path.c_str(), R_OK) != 0)
        return statusFromErrno(errno);
    return status::IOError;
}

// Number of UTF-16 units of a UTF-8 text.
std::size_t utf16Length(std::string_view text)
{
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80)
            continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

// `text` cut at a character boundary so that it takes at most `units` UTF-16 units.
std::string cutToUtf16(const std::string& text, std::size_t units)
{
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        const std::size_t need = c >= 0xF0 ? 2 : 1;
        if (used + need > units)
            break;
        used += need;
        i += length;
    }
    return text.substr(0, std::min(i, text.size()));
}

const ZovClass& jobClass()
{
    static const ZovClass descriptor("ImageConvertorJob", &ZovClass::nsObject());
    return descriptor;
}

std::string translated(const char* english, const char* selector)
{
    return ZOV_TRANSLATE_AS(jobClass(), english, selector);
}

// What a conversion reads of the options.
struct ConversionSettings {
    std::optional<FloatSize> box;
    Ref<ImageResizeOperatorProtocol> resizeRule;
    float quality = 1.0f;
    std::string format;
    int compression = 1;
    bool compressionGiven = false;
    std::string password;
    Turn turn;
    bool reencode = false;

    explicit ConversionSettings(const Value& options)
    {
        const Value& size = options[kImageConvertorSizeKey];
        if (!size.isNull()) {
            const auto& pair = size.asArray();
            box = FloatSize {pair.size() > 0 ? float(pair[0].toDouble()) : 0.0f,
                             pair.size() > 1 ? float(pair[1].toDouble()) : 0.0f};
            reencode = true;
        }
        resizeRule = options[kImageConvertorResizeOperatorKey].toObject<ImageResizeOperatorProtocol>();
        if (resizeRule)
            reencode = true;
        const Value& qualityValue = options[kImageConvertorQualityKey];
        if (qualityValue.isNumber()) {
            quality = float(qualityValue.toDouble());
            reencode = reencode || quality < 1.0f;
        }
        format = options[kImageConvertorFormatKey].toString();
        if (options.contains(kImageConvertorCompressionKey)) {
            compression = int(options[kImageConvertorCompressionKey].toInt64());
            compressionGiven = true;
            reencode = true;
        }
        if (options[kImageConvertorEncryptKey].toBool())
            password = options[kImageConvertorPasswordKey].toString();
        if (const std::optional<Turn> given = turnOfOptions(options)) {
            turn = *given;
            const Value& rotateQuality = options[kImageConvertorRotateQualityKey];
            if (!rotateQuality.isNull() && !rotateQuality.toBool())
                reencode = true;
        }
    }

    // A turn of the picture where it is (the Rotate commands): in its own format, nothing else
    // changed. It is the picture's own lossless turn or none.
    bool turnsInPlace() const { return !turn.isNone() && format.empty() && !reencode; }
};

// The metadata written with changed pixels: the picture's own, upright, without an embedded
// thumbnail (which would show the old pixels).
Value outputMetadata(const Value& pageMetadata)
{
    Value metadata = pageMetadata.isDictionary() ? pageMetadata : Value::dictionary();
    if (metadata.contains("{TIFF}")) {
        Value tiff = metadata["{TIFF}"];
        tiff.set("Orientation", 1);
        metadata.set("{TIFF}", tiff);
    }
    if (metadata.contains("Orientation"))
        metadata.set("Orientation", 1);
    std::vector<std::string> thumbnails;
    for (const auto& [key, value] : metadata.asDictionary())
        if (key.find("Thumbnail") != std::string::npos)
            thumbnails.push_back(key);
    for (const auto& key : thumbnails)
        metadata.remove(key);
    metadata.remove("PixelWidth");
    metadata.remove("PixelHeight");
    metadata.remove("DPIWidth");
    metadata.remove("DPIHeight");
    return metadata;
}

// Encrypts a PDF document with one password for opening and for owning it.
bool encryptPDF(const QByteArray& document, const std::string& password, std::vector<std::uint8_t>& out)
{
    qpdf_data qpdf = qpdf_init();
    qpdf_silence_errors(qpdf);
    bool done = false;
    if (!(qpdf_read_memory(qpdf, "converted.pdf", document.constData(), qpdf_offset_t(document.size()), nullptr)
          & QPDF_ERRORS)
        && !(qpdf_init_write_memory(qpdf) & QPDF_ERRORS)) {
        qpdf_set_r6_encryption_parameters2(qpdf, password.c_str(), password.c_str(), QPDF_TRUE, QPDF_TRUE, QPDF_TRUE,
                                           QPDF_TRUE, QPDF_TRUE, QPDF_TRUE, qpdf_r3p_full, QPDF_TRUE);
        if (!(qpdf_write(qpdf) & QPDF_ERRORS)) {
            const std::size_t length = qpdf_get_buffer_length(qpdf);
            const unsigned char* bytes = qpdf_get_buffer(qpdf);
            out.assign(bytes, bytes + length);
            done = length > 0;
        }
    }
    if (!done && qpdf_has_error(qpdf))
        ZovLog(format("ImageConvertorJob::createPDFConvertedData %@",
                      std::string(qpdf_get_error_full_text(qpdf, qpdf_get_error(qpdf)))));
    qpdf_cleanup(&qpdf);
    return done;
}

// A one-page PDF whose page is the target size in points, holding the whole upright picture.
bool createPDFConvertedData(const QImage& upright, FloatSize target, const std::string& password,
                            std::vector<std::uint8_t>& out)
{
    QByteArray document;
    {
        QBuffer buffer(&document);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setPageSize(QPageSize(QSizeF(target.width, target.height), QPageSize::Point, QString(),
                                     QPageSize::ExactMatch));
        QPainter painter;
        if (!painter.begin(&writer))
            return false;
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, target.width, target.height), upright);
        painter.end();
    }
    if (document.isEmpty())
        return false;
    if (!password.empty())
        return encryptPDF(document, password, out);
    out.assign(document.begin(), document.end());
    return true;
}

} // namespace

// ---- Helpers

std::string writtenTypeInsteadOf(const std::string& typeIdentifier)
{
    if (TypeIdentifiers::conformsTo(typeIdentifier, "public.image") && !canWriteType(typeIdentifier))
        return kUnwritableFormatOutputType;
    return {};
}

std::string outputExtensionForType(const std::string& typeIdentifier)
{
    const auto extensions = TypeIdentifiers::extensions(typeIdentifier);
    if (extensions.empty())
        return {};
    return lowercased(extensions.front()) == "jpeg" ? std::string("jpg") : extensions.front();
}

namespace {

// The alert's words for a picture whose turn refused it as `refusal`.
const char* refusalInWords(TurnRefusal refusal)
{
    switch (refusal) {
    case TurnRefusal::Animated: return "animated";
    case TurnRefusal::RunsLeavePixelsUnset: return "compressed with RLE";
    case TurnRefusal::PictureSequence: return "a sequence of pictures";
    case TurnRefusal::Compression: return "compressed in a way that cannot be written again";
    case TurnRefusal::Unsaid:
    case TurnRefusal::StoredWithLoss:
    case TurnRefusal::Layout:
    case TurnRefusal::Mirror:
    case TurnRefusal::Format:
    case TurnRefusal::OrientationUnwritable: break;
    }
    return "in a form that cannot be turned without a loss";
}

} // namespace

std::string notTurnedInWords(int status, TurnRefusal refusal)
{
    const char* const selector = "notTurnedInWords:";
    switch (status) {
    case status::NoCodec:
    case status::DecoderStopped:
    case status::DecoderKilledFromOutside:
    case status::EndOfFile:
        return translated("damaged", selector);
    case status::OperationNotSupported:
        return translated(refusalInWords(refusal), selector);
    case status::IOError:
    case status::NoErrorObject:
        return translated("could not be read or written", selector);
    case status::MemoryFull:
        return translated("not enough memory", selector);
    case status::PermissionDenied:
    case status::AccessDenied:
    case status::ObjectLocked:
    case status::FileWriteNoPermission:
        return translated("locked, or not yours to change", selector);
    case status::ObjectBusy:
        return translated("in use", selector);
    case status::NoSuchObject:
        return translated("no longer in its folder", selector);
    default:
        return {};
    }
}

std::string fatSafeFileName(const std::string& name)
{
    std::string safe;
    safe.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        safe += (byte < 0x20 || std::strchr("\"*/:<>?\\|", c)) ? '_' : c;
    }
    std::string extension = pathExtension(safe);
    std::string base = baseOf(safe);
    const auto trimTrailing = [](std::string& text) {
        while (!text.empty() && (text.back() == '.' || text.back() == ' '))
            text.pop_back();
    };
    if (extension.empty())
        trimTrailing(base);
    else
        trimTrailing(extension);
    if (extension.empty() && base.empty())
        return "_";
    // DOS device names, with or without an extension.
    const std::string stem = lowercased(base.substr(0, base.find('.')));
    static const char* const devices[] = {"con", "prn", "aux", "nul"};
    bool device = std::any_of(std::begin(devices), std::end(devices), [&](const char* d) { return stem == d; });
    if (stem.size() == 4 && (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) && stem[3] >= '1'
        && stem[3] <= '9')
        device = true;
    if (device)
        base += "_";
    const std::string dottedExtension = extension.empty() ? std::string() : "." + extension;
    const std::size_t extensionUnits = utf16Length(dottedExtension);
    if (utf16Length(base) + extensionUnits > 255)
        base = cutToUtf16(base, extensionUnits < 255 ? 255 - extensionUnits : 1);
    return base + dottedExtension;
}

bool folderNeedsFatSafeNames(const std::string& folder)
{
    // The nearest folder that exists decides.
    std::string existing = folder;
    struct stat info;
    while (!existing.empty() && ::stat(existing.c_str(), &info) != 0)
        existing = existing == "/" ? std::string() : parentFolderPath(existing);
    if (existing.empty())
        return false;
    const MountTableEntry* best = nullptr;
    const auto table = readMountTable();
    for (const auto& entry : table) {
        const std::string& point = entry.mountPoint;
        const bool above = existing == point || point == "/"
                           || (existing.size() > point.size() && existing.compare(0, point.size(), point) == 0
                               && existing[point.size()] == '/');
        if (above && (!best || point.size() >= best->mountPoint.size()))
            best = &entry;
    }
    if (!best)
        return false;
    static const char* const fatTypes[] = {"vfat", "msdos", "exfat", "fuseblk"};
    if (std::any_of(std::begin(fatTypes), std::end(fatTypes), [&](const char* t) { return best->fileSystem == t; }))
        return true;
    // A picture frame carries its identity file at the volume's root.
    return best->mountPoint != "/" && ::access(XMLDocumentID::filePath(best->mountPoint, std::nullopt).c_str(), F_OK) == 0;
}

FloatSize sizeInBox(FloatSize picture, FloatSize box)
{
    if ((box.width == 0 && box.height == 0) || (box.width >= picture.width && box.height >= picture.height))
        return picture;
    if (box.width <= 0 || box.height <= 0)
        return picture;
    const float rw = picture.width / box.width;
    const float rh = picture.height / box.height;
    if (rw > rh)
        return {box.width, wholePixels(picture.height / rw)};
    return {wholePixels(picture.width / rh), box.height};
}

// ---- Jobs

bool ThreadJob::cancelRequested() const
{
    const NSThreadExt* worker = NSThreadExt::currentThreadExt();
    return (cancelFlag_ && cancelFlag_->load(std::memory_order_acquire)) || (worker && worker->isCancelled());
}

bool ThreadJob::isCancelled() const
{
    if (!cancelRequested())
        return false;
    stoppedForCancel_.store(true, std::memory_order_release);
    return true;
}

Ref<ImageConvertorBatch> ImageConvertorBatch::create(int duplicateAction, int noCodecAction, std::string destinationFolder,
                                                     const DestinationDevice* held)
{
    auto batch = makeRef<ImageConvertorBatch>(std::move(destinationFolder), duplicateAction, noCodecAction);
    if (held)
        batch->destination = *held;
    else if (!batch->destinationFolder().empty())
        batch->destination = DestinationDevice(batch->destinationFolder());
    return batch;
}

Ref<ImageConvertorJob> ImageConvertorJob::create(int groupId, int orderNumber, std::string inputFilePath,
                                                 std::string outputFilePath, Value options,
                                                 Ref<ImageConvertorBatch> batch, bool lastJob, bool nameMadeUp)
{
    return makeRef<ImageConvertorJob>(groupId, orderNumber, std::move(inputFilePath), std::move(outputFilePath),
                                      std::move(options), std::move(batch), lastJob, nameMadeUp);
}

ImageConvertorJob::ImageConvertorJob(int groupId, int orderNumber, std::string input, std::string output,
                                     Value options, Ref<ImageConvertorBatch> batch, bool lastJob, bool nameMadeUp)
    : ThreadJob(groupId, std::move(options), std::move(batch))
    , orderNumber_(orderNumber)
    , inputFilePath_(std::move(input))
    , outputFilePath_(std::move(output))
    , isLastJob_(lastJob)
    , nameMadeUp_(nameMadeUp)
{
}

const ZovClass& ImageConvertorJob::zovClass() { return jobClass(); }

std::string ImageConvertorJob::actualOutputFilePath() const
{
    Locker lock(pathLock_);
    return actualOutputFilePath_;
}

std::string ImageConvertorJob::refusedFolder() const
{
    Locker lock(pathLock_);
    return refusedFolder_;
}

TurnRefusal ImageConvertorJob::turnRefusal() const
{
    Locker lock(pathLock_);
    return turnRefusal_;
}

namespace {

// Whether `status` says the file system refused a write for want of the right to it.
bool refusedForRights(int status)
{
    return status == status::PermissionDenied || status == status::AccessDenied || status == status::ObjectLocked
           || status == status::FileWriteNoPermission;
}

} // namespace

void ImageConvertorJob::noteFailure(const Failure& failure, const std::string& outputFolder)
{
    // A picture turned where it is may be writable in a folder that is not: it is the folder
    // that refuses its new file.
    const bool folderRefuses = refusedForRights(failure.status) && ConversionSettings(options()).turnsInPlace()
                               && ::faccessat(AT_FDCWD, outputFolder.c_str(), W_OK | X_OK, AT_EACCESS) != 0;
    Locker lock(pathLock_);
    turnRefusal_ = turnRefusalOf(failure);
    if (folderRefuses)
        refusedFolder_ = outputFolder;
}

std::string ImageConvertorJob::notTurnedWords(int status) const
{
    const char* const selector = "notTurnedInWords:";
    switch (leftByAnswer()) {
    case LeftByAnswer::Skipped: return translated("skipped", selector);
    case LeftByAnswer::Stopped: return translated("the turn was stopped", selector);
    case LeftByAnswer::No: break;
    }
    if (const std::string folder = refusedFolder(); refusedForRights(status) && !folder.empty())
        return format(translated("its folder \"%@\" is locked, or not yours to change", selector),
                      lastPathComponent(folder));
    return notTurnedInWords(status, turnRefusal());
}

bool ImageConvertorJob::isTurnInPlaceWithOptions(const Value& options)
{
    return ConversionSettings(options).turnsInPlace();
}

namespace {

Guarded<std::shared_ptr<const ImageConvertorJob::RewriteHook>>& rewriteHook()
{
    static auto* hook = new Guarded<std::shared_ptr<const ImageConvertorJob::RewriteHook>>();
    return *hook;
}

} // namespace

void ImageConvertorJob::setRewriteHookForTesting(RewriteHook hook)
{
    rewriteHook().set(hook ? std::make_shared<const RewriteHook>(std::move(hook)) : nullptr);
}

void ImageConvertorJob::callRewriteHook(RewriteMoment moment, const std::string& input)
{
    if (const auto hook = rewriteHook().get())
        (*hook)(moment, input);
}

namespace {

// The extension a converting batch writes a picture named `inputName` with: its format's, or
// empty when it keeps its own name's.
std::string convertedExtension(const std::string& inputName, const Value& options)
{
    std::string format = options[kImageConvertorFormatKey].toString();
    if (format.empty() && !turnOfOptions(options)) {
        // A picture whose format cannot be written comes out in another one.
        format = writtenTypeInsteadOf(TypeIdentifiers::typeForFileName(inputName));
    }
    return format.empty() ? std::string() : outputExtensionForType(format);
}

} // namespace

bool ImageConvertorJob::isConversionRequiredWithOptions(const Value& options)
{
    return options.contains(kImageConvertorFormatKey) || options.contains(kImageConvertorResizeOperatorKey)
           || options.contains(kImageConvertorSizeKey) || turnOfOptions(options).has_value();
}

void ImageConvertorJob::processWithErrorInfo(FileErrorInfo& info)
{
    info = {};
    if (isCancelled()) {
        info.errorCode = status::UserCanceled;
        return;
    }
    processOperation(isConversionRequired() ? Operation::Convert : Operation::CopyUnchanged, info);
}

namespace {

// The claim key of a path: names on FAT-like volumes compare without case.
std::string claimKeyFor(const std::string& path, bool fatSafe) { return fatSafe ? lowercased(path) : path; }

} // namespace

std::optional<std::string> ImageConvertorJob::namedOutputPath(Operation operation, FileErrorInfo& info)
{
    ImageConvertorBatch& shared = *batch();
    Value renameMetadata;
    {
        Locker lock(shared.lock());
        if (shared.encodeAgainAction == FileOperationActionStop)
            leftByAnswer_.store(LeftByAnswer::Stopped, std::memory_order_release);
        if (shared.duplicateAction == FileOperationActionStop || shared.noCodecAction == FileOperationActionStop
            || shared.encodeAgainAction == FileOperationActionStop)
            return std::nullopt;
        if (shared.totalNumberOfItems)
            renameMetadata = Value::dictionary({{kImageRenameTotalKey, *shared.totalNumberOfItems}});
    }

    std::string outputPath = outputFilePath_;
    if (auto rule = options()[kImageConvertorRenameOperatorKey].toObject<ImageRenameOperatorProtocol>()) {
        if (auto name = rule->nameFromName(lastPathComponent(outputPath), orderNumber_, renameMetadata)) {
            // A rule names one file in the planned folder; a name that leads anywhere else
            // (a slash, "..", NUL) is refused before anything is written.
            if (!isPlainFileName(*name) || name->find('\0') != std::string::npos) {
                ZovLog(format("ImageConvertorJob %@: the name \"%@\" is no file name", inputFilePath_, *name));
                info.errorCode = status::BadName;
                return std::nullopt;
            }
            outputPath = joinPath(parentFolderPath(outputPath), *name);
        }
    }
    if (operation == Operation::Convert) {
        const std::string extension = convertedExtension(lastPathComponent(inputFilePath_), options());
        if (!extension.empty()) {
            const std::string name = lastPathComponent(outputPath);
            outputPath = joinPath(parentFolderPath(outputPath), baseOf(name) + "." + extension);
        }
    }
    return outputPath;
}

bool ImageConvertorJob::reachesOutputFolder(const std::string& outputFolder, Operation operation, FileErrorInfo& info)
{
    // The output's folder, made where missing, is reached from the destination without
    // following a link: nothing is written beside a link's target. The destination's volume is
    // checked before anything is made, from the folder that will hold what is made: a volume
    // gone meanwhile gets nothing, and its bare mount-point folder neither.
    ImageConvertorBatch& shared = *batch();
    const std::string& destination = shared.destinationFolder();
    if (destination.empty())
        return true;
    FileDescriptor root;
    if (const StatusCode error = shared.destination.openFolder(root)) {
        info.errorCode = error;
        info.operationType = operation == Operation::Convert ? kFileOperationConvert : 0;
        return false;
    }
    FileDescriptor folder;
    std::string link;
    if (const int error = openFolderBelow(root.get(), destination, outputFolder, true, folder, &link)) {
        ZovLog(format("ImageConvertorJob %@: %@ is not a folder below %@ (%@)", inputFilePath_, outputFolder,
                      destination, std::string(std::strerror(error))));
        info.errorCode = error == EXDEV ? status::BadName : error == ELOOP ? status::FolderIsLink : statusFromErrno(error);
        if (error == ELOOP) {
            // The alert names the link.
            Locker lock(pathLock_);
            refusedFolder_ = link;
        }
        return false;
    }
    return true;
}

int ImageConvertorJob::claimOutputPath(std::string& outputPath, const std::string& outputFolder, FileErrorInfo& info)
{
    int answer = FileOperationActionAsk;
    Locker lock(batch()->lock());
    const bool claimed = batch()->claimedPaths.count(claimKeyFor(outputPath, fatSafe_)) > 0;
    if (claimed || (nameMadeUp_ && somethingAt(outputPath))) {
        // The batch's own output, or a file under a name the user never gave: never
        // written over, whatever the answer.
        answer = FileOperationActionUniqueName;
    } else if (somethingAt(outputPath)) {
        answer = getDuplicateFileAction(outputFolder, outputPath);
    } else if (batch()->destinationFolder().empty() && !FileSystemFunctions::fileExistsAtPath(outputFolder)) {
        StatusCode error = 0;
        if (!NSFileManagerLeopardCompatibility::createDirectoryAtPathExt(outputFolder, true, Value(), &error))
            info.errorCode = error != 0 ? error : status::NoErrorObject;
    }
    if (info.errorCode != 0 || answer == FileOperationActionStop || answer == FileOperationActionSkip)
        return answer;
    if (answer == FileOperationActionUniqueName || claimed)
        outputPath = nextUniquePath(outputPath);
    claimKey_ = claimKeyFor(outputPath, fatSafe_);
    batch()->claimedPaths.insert(claimKey_);
    return answer;
}

void ImageConvertorJob::processOperation(Operation operation, FileErrorInfo& info)
{
    info.errorCode = 0;
    std::optional<std::string> named = namedOutputPath(operation, info);
    if (!named)
        return;
    std::string outputPath = std::move(*named);
    const std::string outputFolder = parentFolderPath(outputPath);
    if (!reachesOutputFolder(outputFolder, operation, info))
        return;
    fatSafe_ = folderNeedsFatSafeNames(outputFolder);
    if (fatSafe_)
        outputPath = joinPath(outputFolder, fatSafeFileName(lastPathComponent(outputPath)));

    const int answer = claimOutputPath(outputPath, outputFolder, info);
    if (info.errorCode != 0 || answer == FileOperationActionStop || answer == FileOperationActionSkip)
        return;
    {
        Locker lock(pathLock_);
        actualOutputFilePath_ = outputPath;
    }
    replace_ = answer == FileOperationActionReplace;
    writeOutput(operation, outputPath, outputFolder, info);
}

void ImageConvertorJob::writeOutput(Operation operation, const std::string& outputPath, const std::string& outputFolder,
                                    FileErrorInfo& info)
{
    // A job that writes over its own picture works on what the job of the picture before it
    // wrote: it holds the picture from before it reads it until it has written it, and waits
    // while another job holds it (a Rotate pressed while the last one is being written).
    InPlaceRewrites::Hold rewriting;
    rewritesInPlace_ = replace_ && outputPath == inputFilePath_;
    if (rewritesInPlace_) {
        rewriting = InPlaceRewrites::shared().acquire(inputFilePath_, [this] { return isCancelled(); }, [this] {
            callRewriteHook(RewriteMoment::WaitsForEarlierRewrite, inputFilePath_);
        });
        if (!rewriting) {
            info.errorCode = status::UserCanceled;
            info.operationType = operation == Operation::Convert ? kFileOperationConvert : 0;
            releaseClaim();
            return;
        }
    }

    if (operation == Operation::Convert) {
        const Outcome<> converted = convertFrom(inputFilePath_);
        info.errorCode = converted.status();
        info.operationType = kFileOperationConvert;
        if (!converted)
            noteFailure(converted.failure(), outputFolder);
    } else {
        info.errorCode = copyFrom(inputFilePath_);
        info.operationType = 0;
    }
    if (info.errorCode != 0 || stoppedForCancel())
        releaseClaim();

    // A picture turned where it is that cannot be read whole stays as it was, and the group's
    // alert says so: copying it would only write it over itself.
    if (info.errorCode == status::NoCodec && !ConversionSettings(options()).turnsInPlace()) {
        const int noCodecAnswer = getNoCodecAction();
        if (noCodecAnswer == FileOperationActionSkip || noCodecAnswer == FileOperationActionStop) {
            info.errorCode = 0;
            info.operationType = kFileOperationConvert;
            return;
        }
        if (noCodecAnswer == FileOperationActionCopyUnchanged)
            processOperation(Operation::CopyUnchanged, info);
    }
}

std::string ImageConvertorJob::nextUniquePath(const std::string& path) const
{
    // A name is taken when something is there or a job of the batch claimed it.
    const auto taken = [&](const std::string& candidate) REQUIRES(batch()->lock()) {
        return somethingAt(candidate) || batch()->claimedPaths.count(claimKeyFor(candidate, fatSafe_)) > 0;
    };
    return NSStringExtensions::createUniqueFilePathFromPath(path, 0, taken);
}

void ImageConvertorJob::releaseClaim()
{
    if (claimKey_.empty())
        return;
    Locker lock(batch()->lock());
    batch()->claimedPaths.erase(claimKey_);
    claimKey_.clear();
}

int ImageConvertorJob::getDuplicateFileAction(const std::string& outputFolder, const std::string& outputPath)
{
    // The batch stays locked while the question is up.
    const int stored = batch()->duplicateAction;
    if (outputFolder == parentFolderPath(inputFilePath_))
        return stored == FileOperationActionAsk ? FileOperationActionUniqueName : stored;
    if (stored != FileOperationActionAsk)
        return stored;
    // The group was stopped while another job's question was up: nothing more to ask.
    if (isCancelled())
        return FileOperationActionStop;
    const char* const selector = "getDuplicateFileActionFromPath:toPath:newPath:errorInfo:";
    auto alert = ZovThreadSafeAlert::alertWithMessageTextAndInformativeText(
        format(translated("An item named \"%@\" already exists in this location.", selector),
               lastPathComponent(outputPath)),
        translated("Replace", selector), translated("Stop", selector), translated("Don't Replace", selector),
        translated("Do you want to replace it with the one you're moving?", selector));
    alert->addButtonWithTitle(translated("Rename", selector));
    alert->setShowsSuppressionButton(true);
    alert->suppressionButton()->setTitle(translated("Apply to all", selector));
    const int result = alert->runModal();
    // Stopped while the question was up: the answer no longer counts.
    if (isCancelled())
        return FileOperationActionStop;
    int answer = FileOperationActionStop;
    if (result == 1 || result == 1000)
        answer = FileOperationActionReplace;
    else if (result == 1003)
        answer = FileOperationActionUniqueName;
    else if (result == -1 || result == 1002)
        answer = FileOperationActionSkip;
    if (alert->suppressionButton()->state() != 0 || answer == FileOperationActionStop)
        batch()->duplicateAction = answer;
    return answer;
}

int ImageConvertorJob::askWithSkipAndStop(int& remembered, const BatchQuestion& question, int chosen)
{
    if (remembered != FileOperationActionAsk)
        return remembered;
    if (isCancelled())
        return FileOperationActionStop;
    auto alert = ZovThreadSafeAlert::alertWithMessageTextAndInformativeText(
        question.message, question.chosen, question.stop, question.skip, question.informative);
    alert->setShowsSuppressionButton(true);
    alert->suppressionButton()->setTitle(question.applyToAll);
    const int result = alert->runModal();
    // Stopped while the question was up: the answer no longer counts.
    if (isCancelled())
        return FileOperationActionStop;
    int answer = FileOperationActionStop;
    if (result == 1 || result == 1000)
        answer = chosen;
    else if (result == -1 || result == 1002)
        answer = FileOperationActionSkip;
    if (alert->suppressionButton()->state() != 0 || answer == FileOperationActionStop)
        remembered = answer;
    return answer;
}

int ImageConvertorJob::getNoCodecAction()
{
    Locker lock(batch()->lock());
    const char* const selector = "getNoCodecAction:";
    const BatchQuestion question {
        format(translated("An item named \"%@\" is not decodable by the application.", selector),
               lastPathComponent(inputFilePath_)),
        translated("Do you want to copy it to the destination location?", selector), translated("Copy", selector),
        translated("Stop", selector), translated("Skip", selector), translated("Apply to all", selector)};
    return askWithSkipAndStop(batch()->noCodecAction, question, FileOperationActionCopyUnchanged);
}

int ImageConvertorJob::getEncodeAgainAction()
{
    Locker lock(batch()->lock());
    const char* const selector = "getEncodeAgainAction:";
    const BatchQuestion question {
        format(translated("The item \"%@\" can only be turned by encoding its picture again.", selector),
               lastPathComponent(inputFilePath_)),
        translated("Its picture was stored with a loss of detail, and its file cannot say which way up it is "
                   "shown. Turned, it is stored without a further loss, and its file grows, often to several times "
                   "its size. Do you want to turn it anyway?",
                   selector),
        translated("Turn", selector), translated("Stop", selector), translated("Skip", selector),
        translated("Apply to all", selector)};
    return askWithSkipAndStop(batch()->encodeAgainAction, question, FileOperationActionReplace);
}

namespace {

// The picture decoded no larger than `plan` needs (a reduced decode covering the target) and
// drawn upright at the target size.
Outcome<Ref<PlatformImage>> decodeForTarget(const RIReperesentation::Data& data, const ConversionTarget& plan,
                                            RIReperesentation::CopyPurpose purpose, const std::string& name)
{
    const Ref<RIReperesentation> rep = (plan.decodeSide > 0
            ? RIReperesentation::imageRepWithThumbnailForData(
                data, plan.decodeSide, RIReperesentation::ThumbnailSource::ReducedDecode, name)
            : RIReperesentation::imageRepWithData(data, true, name))
        .valueOr(nullptr);
    const Ref<PlatformImage> image = rep ? rep->cgImage() : nullptr;
    if (!image)
        return Failure {status::NoCodec, {}};
    const Value turnedMetadata
        = Value::dictionary({{"{TIFF}", Value::dictionary({{"Orientation", int(plan.orientation)}})}});
    const Ref<RIReperesentation> drawn = RIReperesentation::createWithCGImage(
        image, QSizeF(plan.size.width, plan.size.height), turnedMetadata, true, purpose);
    Ref<PlatformImage> pixels = drawn ? drawn->cgImage() : nullptr;
    if (!pixels)
        return Failure {status::MemoryFull, {}};
    return {std::move(pixels)};
}

// The upright pixels encoded as `type` (a one-page PDF, or through ImageDestination with the
// picture's metadata).
Outcome<std::vector<std::uint8_t>> encodeConverted(const Ref<PlatformImage>& pixels, const std::string& type,
                                                   const std::string& sourceType, const ConversionTarget& plan,
                                                   const ConversionSettings& settings, const Value& pageMetadata,
                                                   const std::string& name)
{
    std::vector<std::uint8_t> encoded;
    if (type == kPDFType) {
        if (!createPDFConvertedData(pixels->toQImage(), plan.size, settings.password, encoded) || encoded.empty())
            return Failure {status::NoErrorObject, {}};
        return {std::move(encoded)};
    }
    Ref<ImageDestination> destination = ImageDestination::createWithData(type);
    if (!destination)
        return Failure {status::NoCodec, {}};
    Value properties = outputMetadata(pageMetadata);
    properties.set("LossyCompressionQuality", double(settings.quality));
    properties.set("DPIWidth", double(plan.resolution.width));
    properties.set("DPIHeight", double(plan.resolution.height));
    // The EXIF block tells the pixels written (upright, resized), not the source's.
    if (properties["{Exif}"].isDictionary()) {
        Value exif = properties["{Exif}"];
        exif.set("PixelXDimension", std::int64_t(plan.size.width));
        exif.set("PixelYDimension", std::int64_t(plan.size.height));
        properties.set("{Exif}", exif);
    }
    // A TIFF keeps its own compression unless another one was asked for.
    Value tiff = properties["{TIFF}"];
    if (settings.compressionGiven || type != sourceType || !tiff.get("Compression").isNumber())
        tiff.set("Compression", settings.compression);
    properties.set("{TIFF}", tiff);
    if (!destination->addImage(pixels, properties) || !destination->finalize() || destination->data().empty()) {
        ZovLog(format("ImageConvertorJob::createConvertedImageData %@: %@", name, destination->errorText()));
        return Failure {status::NoErrorObject, {}};
    }
    return {destination->takeData()};
}

} // namespace

float wholePixels(float length)
{
    // A length a rounding error short of a whole number is that number: the rules' 32-bit
    // arithmetic (4 in kept as 101.6 mm, a factor times the length it came from) lands a few
    // millionths below it, and the integer part alone would lose the last pixel.
    const double nearest = std::round(double(length));
    const double tolerance = std::max(1e-3, nearest * 1e-6);
    if (std::abs(double(length) - nearest) <= tolerance)
        return float(nearest);
    return std::floor(length);
}

ConversionTarget planConversionTarget(FloatSize pixels, std::uint32_t storedOrientation, FloatSize dpi, Turn turn,
                                      const ImageResizeOperatorProtocol* resizeRule, std::optional<FloatSize> box)
{
    ConversionTarget plan;
    plan.orientation = turn.appliedTo(storedOrientation);
    const QSizeF stored
        = RIReperesentation::convertSizeWithOrientation(storedOrientation, QSizeF(pixels.width, pixels.height));
    if (stored.isEmpty()) {
        plan.status = status::NoCodec;
        return plan;
    }
    // The picture as it will be written: upright, after the turn.
    const QSizeF upright = RIReperesentation::convertSizeWithOrientation(plan.orientation, stored);
    QSizeF resolution = RIReperesentation::convertSizeWithOrientation(storedOrientation, QSizeF(dpi.width, dpi.height));
    resolution = RIReperesentation::convertSizeWithOrientation(plan.orientation, resolution);

    FloatSize target {float(upright.width()), float(upright.height())};
    plan.resolution = {float(resolution.width()), float(resolution.height())};
    if (resizeRule) {
        const ImageSize sized = resizeRule->sizeFromSize({target, {72, 72}});
        target = sized.size;
        plan.resolution = sized.resolution;
    } else if (box) {
        target = sizeInBox(target, *box);
    }
    if (!std::isfinite(target.width) || !std::isfinite(target.height)) {
        plan.status = status::MemoryFull;
        return plan;
    }
    target.width = std::max(1.0f, wholePixels(target.width));
    target.height = std::max(1.0f, wholePixels(target.height));
    if (double(target.width) * double(target.height) > kMaxPixels) {
        plan.status = status::MemoryFull;
        return plan;
    }
    plan.size = target;

    // Decode no larger than the output needs: a reduced decode covering the target.
    const QSizeF storedTarget
        = RIReperesentation::convertSizeWithOrientation(plan.orientation, QSizeF(target.width, target.height));
    const double scale = std::max(storedTarget.width() / stored.width(), storedTarget.height() / stored.height());
    if (scale < 1.0)
        plan.decodeSide = float(std::ceil(scale * std::max(stored.width(), stored.height())));
    return plan;
}

Outcome<> ImageConvertorJob::convertFrom(const std::string& input)
{
    // The picture's decode and compression may keep its share of the processors busy: all of
    // them for a batch of one picture (a Rotate of one), one each for a batch as large as the
    // workers.
    const PictureThreads threads([this] {
        Locker lock(batch()->lock());
        const int items = batch()->totalNumberOfItems.value_or(0);
        return items > 0 ? std::max(1u, usableProcessorCount() / unsigned(items)) : 1u;
    }());
    const ConversionSettings settings(options());
    const std::string name = lastPathComponent(input);
    const RIReperesentation::Data data = RIReperesentation::dataAtPath(input);
    if (!data)
        return outcomeOfStatus(statusOfUnreadable(input));
    if (rewritesInPlace_)
        callRewriteHook(RewriteMoment::PictureRead, input);
    if (isCancelled())
        return Failure {status::UserCanceled, {}};
    if (!settings.reencode) {
        std::optional<Outcome<>> turned
            = turnedAsStored(data, settings.turn, settings.format, settings.turnsInPlace(), name);
        if (turned)
            return std::move(*turned);
    }
    return convertedByDecoding(data, name);
}

std::optional<Outcome<>> ImageConvertorJob::turnedAsStored(const PictureData& data, Turn turn,
                                                           const std::string& formatType, bool turnsInPlace,
                                                           const std::string& name)
{
    // A turn that reads the pixels waits for its share of the memory budget, kept until the
    // picture is written; one that would encode a picture stored with a loss asks first.
    ConversionMemoryBudget::Ticket memory;
    TurnQuestions questions;
    questions.mayHoldPixels = [&](std::uint64_t bytes) {
        memory = ConversionMemoryBudget::shared().acquire(bytes, [this] { return isCancelled(); });
        return memory && !isCancelled();
    };
    questions.mayEncodeAgain = [&] {
        const int answer = getEncodeAgainAction();
        if (answer != FileOperationActionReplace)
            leftByAnswer_.store(answer == FileOperationActionSkip ? LeftByAnswer::Skipped : LeftByAnswer::Stopped,
                                std::memory_order_release);
        return answer == FileOperationActionReplace;
    };
    // Written from the file a piece at a time where only the header and metadata change,
    // whatever the file's size.
    const Outcome<TurnedPicture> turned = turnImageData(data, turn, formatType, questions);
    if (turned)
        return outcomeOfStatus(saveContents([&turned](int file) { return turned.value().writeTo(file); }));
    if (leftByAnswer() != LeftByAnswer::No)
        return Outcome<>();
    // A picture turned where it is keeps what its file holds, or is not turned at all.
    if (turned.cancelled() || turnsInPlace) {
        if (!turned.cancelled())
            ZovLog(format("ImageConvertorJob %@: not turned: %@", name, turned.reason()));
        return Outcome<>(turned.failure());
    }
    return std::nullopt;
}

Outcome<> ImageConvertorJob::convertedByDecoding(const PictureData& data, const std::string& name)
{
    const ConversionSettings settings(options());
    const Failure cancelled {status::UserCanceled, {}};
    // What the picture is, without decoding it.
    const RIReperesentation::Made info = RIReperesentation::imageRepWithData(data, true, name);
    // No codec converts a picture whose decoder stopped on it or was killed either.
    if (!info)
        return Failure {status::NoCodec, info.reason()};
    std::string type = settings.format.empty() ? info->type() : settings.format;
    if (!canWriteType(type)) {
        // A turn in place has to write the picture's own format; anything else may change it.
        if (!settings.turn.isNone())
            return Failure {status::OperationNotSupported, {}};
        type = kUnwritableFormatOutputType;
    }
    const Value pageMetadata = info->pageMetadata();
    const ConversionTarget plan = planConversionTarget(
        {float(info->pixelsWide()), float(info->pixelsHigh())},
        RIReperesentation::imageOrientationFromMetadata(pageMetadata),
        {float(info->dpi().width()), float(info->dpi().height())}, settings.turn, settings.resizeRule.get(),
        settings.box);
    if (plan.status != status::NoError)
        return Failure {plan.status, {}};
    // The picture's decode and encode wait for their share of the memory budget.
    const ConversionMemoryBudget::Ticket memory = ConversionMemoryBudget::shared().acquire(
        conversionWorkingBytes(std::uint64_t(info->pixelsWide()) * std::uint64_t(info->pixelsHigh()),
                               std::uint64_t(double(plan.size.width) * double(plan.size.height))),
        [this] { return isCancelled(); });
    if (!memory || isCancelled())
        return cancelled;

    // Turned or resized in its own format, a picture keeps its colour space and profile; written
    // in a format the user chose (a frame, the web), it becomes sRGB.
    const Outcome<Ref<PlatformImage>> pixels = decodeForTarget(
        data, plan,
        settings.format.empty() ? RIReperesentation::CopyPurpose::EncodingInOwnColorSpace
                                : RIReperesentation::CopyPurpose::Encoding,
        name);
    if (!pixels)
        return pixels.failure();
    if (isCancelled())
        return cancelled;

    const Outcome<std::vector<std::uint8_t>> encoded
        = encodeConverted(pixels.value(), type, info->type(), plan, settings, pageMetadata, name);
    if (!encoded)
        return encoded.failure();
    return outcomeOfStatus(save(encoded.value()));
}

int ImageConvertorJob::copyFrom(const std::string& input)
{
    // A link to a picture gives the picture; a link to anything else is copied as a link, as
    // the file operations copy it, so its target's bytes never land in the destination.
    struct stat item {};
    const bool link = ::lstat(input.c_str(), &item) == 0 && S_ISLNK(item.st_mode);
    if (!link && !NSStringDevices::isICADevicePath(input))
        return saveWith([&](const std::string& path) { return copyFileTo(input, path); });
    // A camera's file comes through memory, as the camera hands it over.
    const RIReperesentation::Data data = RIReperesentation::wholeFileAtPath(input);
    if (link && (!data || !RIReperesentation::imageRepWithData(data, true, lastPathComponent(input)))) {
        std::string linkTarget;
        if (const StatusCode error = readLink(input, linkTarget))
            return error;
        return saveWith([&](const std::string& path) { return placeLinkCopy(linkTarget, path); });
    }
    if (!data)
        return statusOfUnreadable(input);
    if (isCancelled())
        return status::UserCanceled;
    // The linked picture's file streamed into the copy, never held whole.
    return saveContents([&data](int file) { return data.copyTo(file); });
}

int ImageConvertorJob::copyFileTo(const std::string& input, const std::string& path)
{
    // The file-operation engine streams the copy (peak memory flat whatever the file's size)
    // under a hidden name that takes the output name only when whole. Its reports come to this
    // worker's loop in a mode of their own, so nothing else runs meanwhile.
    static constexpr const char* kCopyMode = "ImageConvertorJobCopyMode";
    struct Outcome {
        bool finished = false;
        StatusCode status = 0;
    };
    const auto outcome = std::make_shared<Outcome>();
    RunLoop* loop = RunLoop::current();
    const Ref<FSFileOperation> operation = FSFileOperation::create();
    operation->scheduleWithRunLoop(loop, kCopyMode);
    operation->holdDestination(batch()->destination);
    const StatusCode started = operation->startCopy(
        input, parentFolderPath(path), lastPathComponent(path),
        replace_ ? kFSFileOperationOverwrite : kFSFileOperationDefaultOptions,
        [outcome](FSFileOperation*, const char*, std::uint32_t stage, StatusCode error, const Value&, Object*) {
            if (stage != kFSOperationStageComplete)
                return;
            outcome->finished = true;
            outcome->status = error;
        },
        3600.0);
    if (started != 0)
        return started;
    while (!outcome->finished) {
        if (cancelRequested())
            operation->cancel();
        loop->runMode(kCopyMode, RunLoop::Clock::now() + std::chrono::milliseconds(50));
    }
    operation->unscheduleFromRunLoop(loop, kCopyMode);
    // The engine's answer alone: a copy that ended whole before a stop reached it is written,
    // and counts; a stopped one left nothing and answers the cancel status.
    return outcome->status;
}

StatusCode ImageConvertorJob::placeLinkCopy(const std::string& linkTarget, const std::string& path) const
{
    // Made under a hidden name beside the output and renamed over it in one step, so that the
    // name holds nothing or the whole link; a folder at the name is never replaced.
    const std::string folderPath = parentFolderPath(path);
    const std::string& destination = batch()->destinationFolder();
    FileDescriptor folder;
    if (const int error = openFolderBelow(destination.empty() ? folderPath : destination, folderPath, false, folder))
        return statusFromErrno(error);
    const std::string name = lastPathComponent(path);
    struct stat existing {};
    if (::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!replace_)
            return status::DuplicateName;
        if (S_ISDIR(existing.st_mode))
            return statusFromErrno(EISDIR);
    }
    const std::string hidden = uniqueHiddenName("partial");
    if (::symlinkat(linkTarget.c_str(), folder.get(), hidden.c_str()) != 0)
        return statusFromErrno(errno);
    const int moved = replace_ ? ::renameat(folder.get(), hidden.c_str(), folder.get(), name.c_str())
                               : ::renameat2(folder.get(), hidden.c_str(), folder.get(), name.c_str(), RENAME_NOREPLACE);
    if (moved != 0) {
        const int error = errno;
        ::unlinkat(folder.get(), hidden.c_str(), 0);
        return error == EEXIST ? status::DuplicateName : statusFromErrno(error);
    }
    return status::NoError;
}

int ImageConvertorJob::save(const std::vector<std::uint8_t>& data)
{
    if (data.empty())
        return status::NoErrorObject;
    return saveContents([&data](int file) { return writeAllAt(file, data.data(), data.size(), 0); });
}

int ImageConvertorJob::saveContents(const AtomicFileContents& contents)
{
    return saveWith([&](const std::string& path) {
        SafeSaveOptions saveOptions;
        // Only a replacing job writes over what is at the name: for the others the name may
        // have been taken since it was claimed, before the save or during it.
        saveOptions.newFileOnly = !replace_;
        // The picture the user chose, rewritten where it is, is written through its link like
        // any edit; every other output replaces a link at its name and is reached from the
        // destination without following one.
        if (path != inputFilePath_) {
            saveOptions.linkAtPath = LinkAtPath::Replace;
            saveOptions.confinedTo = batch()->destinationFolder();
            saveOptions.heldConfinement = &batch()->destination;
        }
        return FileSystemFunctions::writeContentsToFile(path, contents, saveOptions);
    });
}

int ImageConvertorJob::saveWith(const std::function<StatusCode(const std::string& path)>& write)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (isCancelled())
            return status::UserCanceled;
        std::string path;
        {
            Locker lock(pathLock_);
            path = actualOutputFilePath_;
        }
        if (const StatusCode changed = batch()->destination.check())
            return changed;
        const StatusCode result = write(path);
        // The destination is looked at after the write as before it: a volume unmounted lazily
        // while the picture was written lets the write end in its detached file system, and a
        // write that failed may have met the folder gone; either is told as what it is.
        if (const StatusCode changed = batch()->destination.check())
            return changed;
        if (result != status::DuplicateName || replace_)
            return result;
        // The name was taken meanwhile: the next unique one.
        Locker lock(batch()->lock());
        batch()->claimedPaths.erase(claimKey_);
        const std::string next = nextUniquePath(path);
        claimKey_ = claimKeyFor(next, fatSafe_);
        batch()->claimedPaths.insert(claimKey_);
        Locker pathGuard(pathLock_);
        actualOutputFilePath_ = next;
    }
    return status::DuplicateName;
}

// ---- Preflight

Ref<ImageConvertorPreflightJob> ImageConvertorPreflightJob::create(int groupId, std::vector<std::string> inputFiles,
                                                                   std::string outputFolder, Value options,
                                                                   Ref<ImageConvertorBatch> batch)
{
    return makeRef<ImageConvertorPreflightJob>(groupId, std::move(inputFiles), std::move(outputFolder),
                                               std::move(options), std::move(batch));
}

ImageConvertorPreflightJob::ImageConvertorPreflightJob(int groupId, std::vector<std::string> inputFiles,
                                                       std::string outputFolder, Value options,
                                                       Ref<ImageConvertorBatch> batch)
    : ThreadJob(groupId, std::move(options), std::move(batch))
    , inputFiles_(std::move(inputFiles))
    , outputFolder_(std::move(outputFolder))
{
}

void ImageConvertorPreflightJob::processWithErrorInfo(FileErrorInfo& info)
{
    info = {0, kFileOperationConvert};
    for (const std::string& path : inputFiles_) {
        if (isCancelled())
            return;
        scanItem(path, outputFolder_);
    }
}

void ImageConvertorPreflightJob::scanItem(const std::string& path, const std::string& destinationDir)
{
    if (isCancelled())
        return;
    if (NSStringDevices::isICADevicePath(path) && NSStringDevices::icaDevicePath(path) == path) {
        scanCamera(path, destinationDir);
        return;
    }
    // An item the user named is taken as the browser shows it, through its link.
    struct stat info {};
    const bool isVolumePath = !path.empty() && path.front() == '/';
    const bool folder = isVolumePath && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    const std::string destination = joinPath(destinationDir, lastPathComponent(path));
    if (!folder) {
        fullListOfFiles_.push_back(path);
        fullListOfDestinationFolders_.push_back(destination);
        return;
    }
    const FileDescriptor named(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!named) {
        ZovLog(format("ImageConvertorPreflightJob::scanItem %@: %@", path, statusText(statusFromErrno(errno))));
        return;
    }
    scanFolderAt(named.get(), ".", path, destination, info);
}

void ImageConvertorPreflightJob::scanFolderAt(int parent, const std::string& name, const std::string& path,
                                              const std::string& mirror, const struct stat& info)
{
    // Each folder once, whatever leads to it again.
    if (!enteredFolders_.insert({std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)}).second)
        return;
    FileDescriptor folder;
    std::vector<std::string> names;
    if (const StatusCode error = readFolderAt(parent, name, folder, names)) {
        ZovLog(format("ImageConvertorPreflightJob::scanItem %@: %@", path, statusText(error)));
        if (!folder)
            return;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& entry : names) {
        if (isCancelled())
            return;
        // Looked at as it is: a link is never entered, only a link to a regular file is taken.
        struct stat item {};
        if (::fstatat(folder.get(), entry.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(item.st_mode)) {
            scanFolderAt(folder.get(), entry, joinPath(path, entry), joinPath(mirror, entry), item);
            continue;
        }
        struct stat pointed {};
        const bool linkToFile = S_ISLNK(item.st_mode) && ::fstatat(folder.get(), entry.c_str(), &pointed, 0) == 0
                                && S_ISREG(pointed.st_mode);
        if (entry.front() != '.' && (S_ISREG(item.st_mode) || linkToFile)) {
            fullListOfFiles_.push_back(joinPath(path, entry));
            fullListOfDestinationFolders_.push_back(joinPath(mirror, entry));
        }
    }
}

void ImageConvertorPreflightJob::scanCamera(const std::string& root, const std::string& destinationDir)
{
    // A camera shows its files as one folder, named like the camera in the browser.
    const Ref<ZovImageCaptureDeviceInfo> camera = ZovVolumeManager::cameraOfPath(root);
    if (!camera) {
        ZovLog(format("ImageConvertorPreflightJob::scanCamera %@: no such camera", root));
        return;
    }
    // Device numbers of volumes never come near the top of the range.
    if (!enteredFolders_.insert({~std::uint64_t(0), std::uint64_t(camera->icaObject())}).second)
        return;
    std::string folderName = camera->displayName();
    std::replace(folderName.begin(), folderName.end(), '/', '_');
    if (folderName.empty() || folderName == "." || folderName == "..")
        folderName = lastPathComponent(root);
    const std::string mirror = joinPath(destinationDir, folderName);
    for (const Ref<CameraFileObject>& file : camera->fileSystemObjectsArray()) {
        if (isCancelled())
            return;
        const std::string& name = file->name();
        if (name.empty() || name.front() == '.')
            continue;
        fullListOfFiles_.push_back(joinPath(root, name));
        fullListOfDestinationFolders_.push_back(joinPath(mirror, name));
    }
}

std::vector<ImageConvertorPreflightJob::PlannedOutput> ImageConvertorPreflightJob::plannedOutputPaths(
    const std::vector<std::string>& files, const std::vector<std::string>& destinations, const Value& options)
{
    const std::size_t count = std::min(files.size(), destinations.size());
    std::vector<PlannedOutput> planned;
    for (std::size_t i = 0; i < count; ++i)
        planned.push_back({destinations[i]});
    if (!ImageConvertorJob::isConversionRequiredWithOptions(options))
        return planned;
    // Each file's path as its job writes it (the written format's extension); the first file
    // of each path keeps its name, and no made-up name is one of those.
    std::vector<std::string> bases, extensions;
    std::set<std::string> written;
    std::vector<bool> keeps;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = lastPathComponent(destinations[i]);
        std::string extension = convertedExtension(lastPathComponent(files[i]), options);
        if (extension.empty())
            extension = pathExtension(name);
        bases.push_back(joinPath(parentFolderPath(destinations[i]), baseOf(name)));
        extensions.push_back(extension.empty() ? std::string() : "." + extension);
        keeps.push_back(written.insert(bases.back() + extensions.back()).second);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (keeps[i])
            continue;
        // Another file is written under this name: this one's says what it was.
        const std::string inputExtension = pathExtension(lastPathComponent(files[i]));
        std::string madeUp = bases[i] + "_" + inputExtension;
        for (int n = 2; !written.insert(madeUp + extensions[i]).second; ++n)
            madeUp = bases[i] + "_" + inputExtension + "_" + std::to_string(n);
        const std::string ownExtension = pathExtension(lastPathComponent(destinations[i]));
        planned[i] = {madeUp + (ownExtension.empty() ? "" : "." + ownExtension), true};
    }
    return planned;
}

} // namespace vistel
