#pragma once
// The jobs of the conversion engine (ImageConvertor.h).
//
// A job is a plain object without a thread: the engine deals it to a worker, which calls
// processWithErrorInfo() and reads the result record afterwards. All jobs of one batch share
// the batch's read-only options and one ImageConvertorBatch: the batch's remembered answers,
// the file count, and the output paths claimed by its running jobs.
//
// ImageConvertorPreflightJob expands the batch's files and folders into the full file list and
// the parallel list of destination paths, mirroring the folder structure below the output
// folder. A folder is entered once per (device, inode), so a link loop ends; hidden files in a
// folder are skipped, a file named directly is taken even when hidden. Folders are walked as
// the file operations walk them: an item the user named is taken through its link, but inside
// a folder a link to a folder is never entered, a link to a regular file is taken (a picture
// is converted through it, anything else copied as a link) and any other link is left out. A
// camera's root ("ICA:/41") is a folder too: its files, read through the camera, go into a
// folder named like the camera.
//
// ImageConvertorJob turns one input file into one output file: it plans the output path (rename
// rule, the format's extension, a name taken on disk or by another job of the batch), asks the
// user once per batch when a file already exists or cannot be decoded, then copies the input
// unchanged or decodes it, turns it upright (and by the asked quarter turn), reduces it and
// encodes it (or makes a one-page PDF), and saves the result with the safe save. An input that
// is a symbolic link to anything but a picture is copied as a link. Every output lies in the batch's destination folder
// and is reached from it without following a link; a link at the output's name is replaced,
// never written through. Only a picture rewritten where it is (a rotation in place) is written
// through its link, like any edit of a picture the user chose. Only Replace writes over an
// existing file, and never under a name the preflight made up; a name taken after the job
// chose it, before its save or during it (-48), takes the next unique name.
// Names written to a picture frame or to a FAT, exFAT or FUSE block volume are made safe for it
// (fatSafeFileName()).
//
// Thread rules: a job runs on one worker at a time; the batch is locked by its jobs.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Imaging/Turn/Turn.h"
#include "Imaging/Turn/TurnRefusal.h"
#include "Operations/ImageConversionRules.h"
#include "Platform/AtomicFileWriter.h"
#include "Platform/DestinationDevice.h"
#include "Platform/Object.h"
#include "Platform/Outcome.h"
#include "Platform/StatusCodes.h"
#include "Platform/ThreadSafety.h"
#include "Platform/Value.h"

namespace vistel {

class PictureData;
class ZovClass;

// The result of one job: errorCode 0 for success, skip and stop, -128 when the job was
// cancelled, else the failing step's code; operationType 5 when the job converted, 0 when it
// copied unchanged.
struct FileErrorInfo {
    std::int32_t errorCode = 0;
    std::int32_t operationType = 0;
};

// What the jobs of one batch share. Every read and write is under lock(), which a job also
// holds while a question about a name or an undecodable file is on screen, so the next job
// that reaches a question finds the remembered answer.
class ImageConvertorBatch final : public Object {
public:
    // `destinationFolder`: the folder the user chose, which every output lies in (empty: none);
    // `held`: that folder as held when the user chose it (else it is held now).
    static Ref<ImageConvertorBatch> create(int duplicateAction, int noCodecAction, std::string destinationFolder = {},
                                           const DestinationDevice* held = nullptr);

    const std::string& destinationFolder() const { return destinationFolder_; }

    RecursiveMutex& lock() RETURN_CAPABILITY(lock_) { return lock_; }
    // Set before the batch's jobs run, read-only afterwards: the device of the output folder
    // when the batch was made, and the name of its volume then. A job fails with -35 rather
    // than make a folder or write once the destination is on another device (its volume went
    // away).
    DestinationDevice destination;
    std::string destinationVolumeName;
    int duplicateAction GUARDED_BY(lock_);
    int noCodecAction GUARDED_BY(lock_);
    // The answer to turning a picture stored with a loss by encoding it again: Replace (turn
    // it), Skip, Stop, or Ask.
    int encodeAgainAction GUARDED_BY(lock_) = FileOperationActionAsk;
    std::optional<int> totalNumberOfItems GUARDED_BY(lock_);
    // Output paths chosen by jobs of the batch that have not ended yet, by their claim key.
    std::set<std::string> claimedPaths GUARDED_BY(lock_);

private:
    ImageConvertorBatch(std::string destinationFolder, int duplicateAction, int noCodecAction)
        : duplicateAction(duplicateAction), noCodecAction(noCodecAction), destinationFolder_(std::move(destinationFolder))
    {
    }
    template <class T, class... Args>
    friend Ref<T> makeRef(Args&&...);
    // Recursive: a job holds it while its question is on screen.
    RecursiveMutex lock_;
    const std::string destinationFolder_;
};

class ThreadJob : public Object {
public:
    int groupId() const { return groupId_; }
    void setGroupId(int groupId) { groupId_ = groupId; }
    const Value& options() const { return jobOptions_; }
    const Ref<ImageConvertorBatch>& batch() const { return batch_; }
    bool isFinished() const { return isFinished_; }
    void setFinished(bool finished) { isFinished_ = finished; }

    // The flag that stops the job (its group's); the job also stops when its worker is cancelled.
    void setCancelFlag(std::shared_ptr<std::atomic<bool>> flag) { cancelFlag_ = std::move(flag); }
    bool cancelFlagIs(const std::shared_ptr<std::atomic<bool>>& flag) const { return cancelFlag_ == flag; }
    // Raises the group's flag from the worker (a failure after which the group takes no job).
    void cancelGroupAtOnce()
    {
        if (cancelFlag_)
            cancelFlag_->store(true, std::memory_order_release);
    }
    // Whether the group or the worker was stopped; marks the job as stopped for it (below).
    bool isCancelled() const;
    // Whether the job saw its group stopped and left its work undone (isCancelled() answered
    // true to it); read once the job has ended.
    bool stoppedForCancel() const { return stoppedForCancel_.load(std::memory_order_acquire); }

    // The worker that ran the job (0-based), -1 before it ran.
    int workerIndex() const { return workerIndex_.load(std::memory_order_acquire); }
    void setWorkerIndex(int index) { workerIndex_.store(index, std::memory_order_release); }

    virtual void processWithErrorInfo(FileErrorInfo& info) = 0;

protected:
    // The same question without the mark: for work that may still end whole after a stop.
    bool cancelRequested() const;

    ThreadJob(int groupId, Value options, Ref<ImageConvertorBatch> batch)
        : groupId_(groupId), jobOptions_(std::move(options)), batch_(std::move(batch))
    {
    }

private:
    int groupId_;
    Value jobOptions_;
    Ref<ImageConvertorBatch> batch_;
    bool isFinished_ = false; // main thread
    std::shared_ptr<std::atomic<bool>> cancelFlag_;
    mutable std::atomic<bool> stoppedForCancel_ {false};
    std::atomic<int> workerIndex_ {-1};
};

class ImageConvertorJob final : public ThreadJob {
public:
    // `nameMadeUp`: the output's name is none the user gave (ImageConvertorPreflightJob::
    // plannedOutputPaths); a file already under it keeps it, and the output takes a unique name.
    static Ref<ImageConvertorJob> create(int groupId, int orderNumber, std::string inputFilePath,
                                         std::string outputFilePath, Value options, Ref<ImageConvertorBatch> batch,
                                         bool lastJob, bool nameMadeUp = false);

    int orderNumber() const { return orderNumber_; }
    const std::string& inputFilePath() const { return inputFilePath_; }
    const std::string& outputFilePath() const { return outputFilePath_; }
    // Where the job wrote (or was about to write); empty until it chose.
    std::string actualOutputFilePath() const;
    // The folder on the way to the output that refused it (a symbolic link, status -1305), or
    // the folder of a picture turned in place that refused its new file (the user may not
    // write there); empty otherwise.
    std::string refusedFolder() const;
    bool isLastJob() const { return isLastJob_; }
    // What the turn that failed the job refused (TurnRefusal::Animated for an animated PNG);
    // Unsaid while it has not failed, and for a failure that is no turn's refusal.
    TurnRefusal turnRefusal() const;
    // A picture turned in place that the batch's answer to encoding it again left as it was:
    // skipped, or the batch stopped (at this picture's question or an earlier one's). Read
    // once the job has ended.
    enum class LeftByAnswer { No, Skipped, Stopped };
    LeftByAnswer leftByAnswer() const { return leftByAnswer_.load(std::memory_order_acquire); }
    // Why the job's picture, turned in place, was left as it was when the job ended with
    // `status`: notTurnedInWords(), or the answer that left it, or the folder that refused it.
    std::string notTurnedWords(int status) const;

    static bool isConversionRequiredWithOptions(const Value& options);
    // Whether a batch of `options` turns each picture where it is (the Rotate commands), in its
    // own format and nothing else changed: a picture it cannot turn stays as it was and the
    // batch goes on with the others.
    static bool isTurnInPlaceWithOptions(const Value& options);
    bool isConversionRequired() const { return isConversionRequiredWithOptions(options()); }

    void processWithErrorInfo(FileErrorInfo& info) override;

    static const ZovClass& zovClass();

    // Tests: called on the worker at these moments of a job that writes over its own picture
    // (InPlaceRewrites), with the picture's path: it waits for another job of the picture to
    // have written it, or it has read the picture it will write over. Empty: nothing called.
    enum class RewriteMoment { WaitsForEarlierRewrite, PictureRead };
    using RewriteHook = std::function<void(RewriteMoment moment, const std::string& input)>;
    static void setRewriteHookForTesting(RewriteHook hook);

private:
    ImageConvertorJob(int groupId, int orderNumber, std::string input, std::string output, Value options,
                      Ref<ImageConvertorBatch> batch, bool lastJob, bool nameMadeUp);
    template <class T, class... Args>
    friend Ref<T> makeRef(Args&&...);

    // What a job does with its input; FileErrorInfo::operationType says it as 5 or 0.
    enum class Operation { CopyUnchanged, Convert };
    void processOperation(Operation operation, FileErrorInfo& info);
    // The path the job means to write, before it is claimed: the planned one, named by the
    // batch's rename rule and given the extension of the format converted into. None when the
    // batch was stopped (no error), or for a rule's name that is no file name (status::BadName).
    std::optional<std::string> namedOutputPath(Operation operation, FileErrorInfo& info);
    // Whether `outputFolder` is reached from the batch's destination (when it has one) without
    // following a link; else false, with the error in `info` (and the link in refusedFolder()).
    bool reachesOutputFolder(const std::string& outputFolder, Operation operation, FileErrorInfo& info);
    // Claims `outputPath` in the batch, under a unique name where the batch already claimed it,
    // where the file there has a name the user never gave, or where the answer to a name taken
    // says so: the answer (FileOperationActionAsk when no name was taken). Nothing is claimed
    // for a Stop, a Skip, or an error in `info` (the folder, made where missing, could not be).
    int claimOutputPath(std::string& outputPath, const std::string& outputFolder, FileErrorInfo& info)
        EXCLUDES(batch()->lock());
    // Converts or copies the input into the claimed `outputPath` in `outputFolder`, holding a
    // picture written over itself meanwhile; then answers a picture no codec reads as the batch
    // says.
    void writeOutput(Operation operation, const std::string& outputPath, const std::string& outputFolder,
                     FileErrorInfo& info);
    int getDuplicateFileAction(const std::string& outputFolder, const std::string& outputPath)
        REQUIRES(batch()->lock());
    std::string nextUniquePath(const std::string& path) const REQUIRES(batch()->lock());
    // A question of the batch's with a chosen way, Stop and Skip, and "Apply to all".
    struct BatchQuestion {
        std::string message, informative, chosen, stop, skip, applyToAll;
    };
    // Answers `chosen` for the question's chosen way, FileOperationActionSkip or Stop; asks only
    // while `remembered` (the batch's answer, kept when it applies to all or stops the batch)
    // says Ask. The batch stays locked while the question is up.
    int askWithSkipAndStop(int& remembered, const BatchQuestion& question, int chosen) REQUIRES(batch()->lock());
    int getNoCodecAction();
    // Asks (once for the batch when the answer applies to all) whether a picture turned in place
    // may be encoded again: FileOperationActionReplace, Skip or Stop.
    int getEncodeAgainAction();
    // Success, status::UserCanceled when the group was stopped first, or the failing step's status.
    [[nodiscard]] Outcome<> convertFrom(const std::string& input);
    // The picture `data` (named `name`) turned by `turn` into `formatType` (empty: its own) without
    // its pixels decoded and encoded again where it can be (turnImageData), and saved: the
    // outcome; none where it is to be decoded and encoded instead (never for a turn in place,
    // `turnsInPlace`, which is the picture's own lossless turn or none).
    [[nodiscard]] std::optional<Outcome<>> turnedAsStored(const PictureData& data, Turn turn,
                                                          const std::string& formatType, bool turnsInPlace,
                                                          const std::string& name);
    // The picture `data` decoded and encoded again as the options say, and saved.
    [[nodiscard]] Outcome<> convertedByDecoding(const PictureData& data, const std::string& name);
    // Keeps why the conversion into `outputFolder` failed (turnRefusal(), refusedFolder()).
    void noteFailure(const Failure& failure, const std::string& outputFolder);
    [[nodiscard]] int copyFrom(const std::string& input);
    // Copies the file `input` to `path` with the file-operation engine, waiting on this worker.
    [[nodiscard]] int copyFileTo(const std::string& input, const std::string& path);
    // Saves `data` at the chosen output path.
    [[nodiscard]] int save(const std::vector<std::uint8_t>& data);
    // The same for contents written into the new file in pieces (a picture turned or copied
    // from its file, never held whole).
    [[nodiscard]] int saveContents(const AtomicFileContents& contents);
    // The same for any way of making the output at a path.
    [[nodiscard]] int saveWith(const std::function<StatusCode(const std::string& path)>& write);
    // A symbolic link with the input link's target, made at `path`.
    [[nodiscard]] StatusCode placeLinkCopy(const std::string& linkTarget, const std::string& path) const;
    void releaseClaim();
    static void callRewriteHook(RewriteMoment moment, const std::string& input);

    int orderNumber_;
    std::string inputFilePath_;
    std::string outputFilePath_;
    mutable Mutex pathLock_; // taken after the batch's lock when both are held
    std::string actualOutputFilePath_ GUARDED_BY(pathLock_);
    std::string refusedFolder_ GUARDED_BY(pathLock_);
    TurnRefusal turnRefusal_ GUARDED_BY(pathLock_) = TurnRefusal::Unsaid;
    std::atomic<LeftByAnswer> leftByAnswer_ {LeftByAnswer::No};
    std::string claimKey_;
    bool isLastJob_;
    bool nameMadeUp_;
    bool fatSafe_ = false;
    bool replace_ = false;
    // The job writes over its own picture, which it holds (InPlaceRewrites) until written.
    bool rewritesInPlace_ = false;
};

class ImageConvertorPreflightJob final : public ThreadJob {
public:
    static Ref<ImageConvertorPreflightJob> create(int groupId, std::vector<std::string> inputFiles,
                                                  std::string outputFolder, Value options,
                                                  Ref<ImageConvertorBatch> batch);

    const std::vector<std::string>& inputFiles() const { return inputFiles_; }
    const std::string& outputFolder() const { return outputFolder_; }
    // Read once the job has ended.
    const std::vector<std::string>& fullListOfFiles() const { return fullListOfFiles_; }
    const std::vector<std::string>& fullListOfDestinationFolders() const { return fullListOfDestinationFolders_; }

    void processWithErrorInfo(FileErrorInfo& info) override;

    // The planned output of a file found: its destination path, or a name made up for it.
    struct PlannedOutput {
        std::string path;
        // The name is none the user gave: what is already there under it is never replaced.
        bool madeUp = false;
        friend bool operator==(const PlannedOutput&, const PlannedOutput&) = default;
    };
    // The planned outputs of the files found with the batch's `options`: the destination paths,
    // except that a file of a converting batch that would be written under the name an earlier
    // file is written under becomes "<base>_<input extension>.<extension>" (a.png, a.gif
    // converted to JPEG → a.jpg, a_gif.jpg). A picture turned where it is is written to itself.
    static std::vector<PlannedOutput> plannedOutputPaths(const std::vector<std::string>& files,
                                                         const std::vector<std::string>& destinations,
                                                         const Value& options);

private:
    ImageConvertorPreflightJob(int groupId, std::vector<std::string> inputFiles, std::string outputFolder,
                               Value options, Ref<ImageConvertorBatch> batch);
    template <class T, class... Args>
    friend Ref<T> makeRef(Args&&...);
    void scanItem(const std::string& path, const std::string& destinationDir);
    // The folder `name` of the folder open as `parent`, whose (device, inode) is in `info`.
    void scanFolderAt(int parent, const std::string& name, const std::string& path, const std::string& mirror,
                      const struct stat& info);
    // The files of the camera whose root is `root`, into a folder named like the camera.
    void scanCamera(const std::string& root, const std::string& destinationDir);

    std::vector<std::string> inputFiles_;
    std::string outputFolder_;
    std::vector<std::string> fullListOfFiles_;
    std::vector<std::string> fullListOfDestinationFolders_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> enteredFolders_;
};

// ---- Helpers of the jobs, exposed for their tests

// The type a picture of `typeIdentifier` is written in when its batch converts it without naming
// a format (a resize): JPEG for a picture whose own format cannot be written (HEIC, camera RAW);
// empty when it keeps its own.
std::string writtenTypeInsteadOf(const std::string& typeIdentifier);

// The extension written for a type: the first the type declares, "jpg" for "jpeg"; empty when
// the type declares none.
std::string outputExtensionForType(const std::string& typeIdentifier);

// Why a picture was not turned where it is, in the words of the alert that lists those left as
// they were ("damaged", "animated", "compressed with RLE", "not enough memory"), from the job's
// status and, for a refused turn, what it refused (turnRefusal()); empty for a failure that
// stops the whole batch (a full disk, a volume gone).
std::string notTurnedInWords(int status, TurnRefusal refusal);

// A file name that a FAT or exFAT volume accepts: `"*/:<>?\|` and control characters become
// "_", trailing dots and blanks go, the DOS device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9,
// with any extension) get "_" after them, and the base is cut at a character boundary so that
// the name stays within 255 UTF-16 units.
std::string fatSafeFileName(const std::string& name);
// Whether names written into `folder` must be FAT-safe: a picture frame, or a vfat, msdos,
// exfat or FUSE block file system.
bool folderNeedsFatSafeNames(const std::string& folder);

// What a conversion writes, planned from what the picture tells of itself before any decode.
struct ConversionTarget {
    // 0; MemoryFull for a size that is not finite or above the largest picture made; NoCodec
    // for a picture without pixels.
    std::int32_t status = 0;
    // The picture as written (upright, after the turn) in pixels, and its resolution.
    FloatSize size;
    FloatSize resolution;
    // The stored orientation after the turn, which drawing upright undoes.
    std::uint32_t orientation = 1;
    // The longest side of the reduced decode that covers `size`; 0 for a whole decode.
    float decodeSide = 0;
};
// `pixels` and `dpi` as the picture's representation reports them, its EXIF orientation
// `storedOrientation` applied (a portrait stored landscape with orientation 6 is 750 x 1000);
// then `turn`. A resize rule wins over a box.
ConversionTarget planConversionTarget(FloatSize pixels, std::uint32_t storedOrientation, FloatSize dpi, Turn turn,
                                      const ImageResizeOperatorProtocol* resizeRule, std::optional<FloatSize> box);

// The whole pixels of a computed length: its integer part, except that a length within a
// rounding error (a thousandth of a pixel, or a millionth of the length) of a whole number is
// that number.
float wholePixels(float length);

// The target pixel size of a picture of upright size (w, h) reduced into the box (bw, bh),
// keeping its aspect: (w, h) when the box is (0, 0) or holds the picture.
FloatSize sizeInBox(FloatSize picture, FloatSize box);

} // namespace vistel
