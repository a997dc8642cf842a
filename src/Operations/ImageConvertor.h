#pragma once
// ImageConvertor: the batch conversion engine.
//
// Every batch conversion, resize, rename, Save As, rotation and picture-frame transfer runs
// here. A caller hands addJobWithInputFiles() a list of files and folders, an output folder and
// an options dictionary (keys below); the engine makes a group holding one preflight job,
// which expands the folders into the full file list on a worker, then a second group with one
// conversion job per file found. Jobs are dealt in advance to the engine's workers (one per
// processor the process may use), job i of a group to worker i mod N.
//
// Progress. Each group posts "kFSOperationStatusNotification" (FileOperation.h) with itself as
// the object, directly on the default centre; the records are read with the fileOperation...
// readers and carry "kFSOperationOperationType" 5. The preflight group posts stage 1 and ends
// with stage 3; the conversion group - a different object, announced only through its own
// records - posts stage 2 when it starts and after each job. Every group ends with exactly one
// final record: stage 3 with error 0, or stage 4 with the failure's code (0 for the user's
// cancel). A preflight that finds nothing ends its batch there (no conversion group).
// Posting "kFSOperationCancelNotification" with a group as object cancels that group only.
//
// Errors. A job that fails ends its own group: the file-error alert names that job's input
// and output, and the group's final record is stage 4 with the code. Other groups go on.
// A turn in place (rotationOptions()) goes on past a picture it cannot turn (damaged, animated,
// locked...), which stays as it was: once every other picture is turned, the group ends with
// stage 4 and the first such picture's code, and one alert names those not turned and why. A
// failure that would fail every picture (a full disk, the volume gone) still ends the group.
//
// Cancelling raises the group's flag and drops its jobs still waiting in the workers' lists;
// the main thread never waits for a worker (a worker may be waiting for the main thread to
// answer a question). A job checks its group's flag between its steps and writes nothing once
// it is raised; a file it is writing is finished whole or removed. A cancelled or failed group
// ends (final record, alert, leaving runningGroups()) only once every job a worker had taken
// has reported back, and its final record counts the jobs that ran to their end.
//
// One picture, one rewrite at a time. A job that writes over its own input holds the picture
// (InPlaceRewrites.h) from before it reads it until it has written it; a job of the same
// picture in another group waits on its worker, and then works on what the first wrote: a
// Rotate pressed while the last one is being written is one more turn.
//
// Destination. The device of the output folder (of its nearest existing folder) is recorded
// when a batch starts; a job finding it changed before it writes (the volume unmounted, even
// lazily, leaving its bare mount-point folder) fails with -35, which stops the group with an
// alert naming the volume, and nothing more is written.
//
// Quitting. While it runs a group is registered with the quit-time registry through the
// installed ImageConvertorRegistryHooks and describes itself with applicationShouldTerminate().
//
// Thread rules: addJobWithInputFiles(), cancel, the group accessors and the hooks on the main
// thread; jobs run on the workers; results reach the main thread through its run loop (common
// modes).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Common/Tools/Threads/SignalObject.h"
#include "Imaging/Turn/Turn.h"
#include "Platform/Object.h"
#include "Platform/DestinationDevice.h"
#include "Platform/Value.h"

namespace vistel {

class ImageConvertorJob;
class ImageConvertorThread;
class ImageConvertorBatch;
class ThreadJob;
class ZovClass;

// ---- Option keys of addJobWithInputFiles()
//
// A batch converts (decodes and encodes) when one of "format", "resizeOperator", "size", "turn"
// or "rotate" is present; otherwise it copies its files unchanged (a rename batch).

// String, a type identifier: "public.jpeg", "public.png", "com.compuserve.gif", "public.tiff",
// "public.jpeg-2000", "com.adobe.pdf". Absent: the picture's own type.
inline constexpr const char* kImageConvertorFormatKey = "format";
// Number 0..1: lossy quality. Absent: convertionQuality() (so pass 1.0 for a lossless turn).
// For JPEG 2000, 1.0 is lossless.
inline constexpr const char* kImageConvertorQualityKey = "quality";
// Integer: TIFF compression (1 none, 5 LZW, 32773 PackBits).
inline constexpr const char* kImageConvertorCompressionKey = "compression";
// String: the PDF's password, used only when "encrypt" is true.
inline constexpr const char* kImageConvertorPasswordKey = "password";
inline constexpr const char* kImageConvertorEncryptKey = "encrypt";
// Array [width, height] in pixels: the box the upright picture is reduced into, keeping its
// aspect; never enlarged; [0, 0] keeps the size.
inline constexpr const char* kImageConvertorSizeKey = "size";
// Object (ImageConversionRules.h): ImageResizeOperatorProtocol / ImageRenameOperatorProtocol.
inline constexpr const char* kImageConvertorResizeOperatorKey = "resizeOperator";
inline constexpr const char* kImageConvertorRenameOperatorKey = "renameOperator";
// Integer 1-8: the turn (Turn), as the EXIF orientation it applies: 6 a quarter turn right,
// 8 one left, 3 a half turn, 2, 4, 5 and 7 with a mirror, 1 none. What rotationOptions() writes.
inline constexpr const char* kImageConvertorTurnKey = "turn";
// Number, radians: the older way of giving a turn, read only where "turn" is absent: a whole
// number of quarter turns clockwise (pi/2 right, -pi/2 left, pi a half turn) within 0.00001 of
// it; any other angle is no turn.
inline constexpr const char* kImageConvertorRotateKey = "rotate";
// Boolean, read with "turn" (or "rotate"): false forces decoding and encoding again; true or
// absent lets the turn be made by rewriting the orientation only (with "quality" 1.0 and no
// other change).
inline constexpr const char* kImageConvertorRotateQualityKey = "rotateQuality";
// The turn `options` give ("turn", else "rotate"); none when they give neither. An
// orientation outside 1-8 is no turn.
std::optional<Turn> turnOfOptions(const Value& options);
// Integers (FileOperationAction): the batch's first answers to a name already taken (1 replace,
// 2 unique name, 4 skip, 5 stop) and to a file no codec reads (4 skip, 5 stop, 6 copy it).
inline constexpr const char* kFileOperationDuplicateActionKey = "FileOperationDuplicateAction";
inline constexpr const char* kFileOperationNoCodecActionKey = "FileOperationNoCodecAction";
// Also read: the three progress texts kFolderProgressKey... of FileOperation.h.
// Object (HeldDestination): the output folder as a panel held it when the user chose it; the
// batch writes below that folder, never below what the folder's path names by then. Taken only
// when it was held for the output folder given.
inline constexpr const char* kImageConvertorHeldDestinationKey = "heldDestination";
class HeldDestination final : public Object {
public:
    explicit HeldDestination(DestinationDevice held) : device(std::move(held)) { }
    const DestinationDevice device;
};

// The shared answers dictionary's count of files found by the preflight.
inline constexpr const char* kImageConvertorTotalNumberOfItemsKey = "totalNumberOfItems";

// The signal a worker emits when a job ends; user info "job", "kFSOperationErrorKey",
// "operationType".
inline constexpr const char* ImageConvertorThreadJobFinishedSignal = "ImageConvertorThreadJobFinishedSignal";

class ImageConvertorJobGroup;

// How groups reach the quit-time registry: called on the main thread when a group starts and
// when it has posted its final record. Empty members do nothing.
struct ImageConvertorRegistryHooks {
    std::function<void(ImageConvertorJobGroup&)> registerHandler;
    std::function<void(ImageConvertorJobGroup&)> unregisterHandler;
};
// Installs the hooks (the application does at start-up); answers the previous ones.
ImageConvertorRegistryHooks setImageConvertorRegistryHooks(ImageConvertorRegistryHooks hooks);

// One group of jobs: a batch's preflight, or its conversions.
class ImageConvertorJobGroup final : public Object {
public:
    int groupId() const { return groupId_; }
    const Value& options() const { return groupOptions_; }
    int jobsCount() const { return static_cast<int>(groupJobs_.size()); }
    Ref<ThreadJob> jobAtIndex(int index) const;
    // Jobs that ran to their end (a job skipped by the user's answer included, but not a
    // picture a turn in place left as it was).
    int jobsCompleted() const { return completed_; }
    float progress() const;
    // Every job has reported back or was dropped unstarted.
    bool isFinished() const { return remains_ == dropped_; }
    // Whether the group was cancelled (by the user or by a failing job).
    bool isCancelled() const { return cancelled_->load(std::memory_order_acquire); }
    // The flag its jobs read on the workers.
    const std::shared_ptr<std::atomic<bool>>& cancelFlag() const { return cancelled_; }

    // The quit-time question: 0 (running: work would be lost), with the group's source, its
    // destination folder and a description ("Converting 12 images to \"Desktop\"").
    unsigned applicationShouldTerminate(std::string* source, std::string* destination, std::string* description) const;

    static const ZovClass& zovClass();

private:
    friend class ImageConvertor;
    ImageConvertorJobGroup(int groupId, std::vector<Ref<ThreadJob>> jobs, Value options);
    template <class T, class... Args>
    friend Ref<T> makeRef(Args&&...);
    // Counts the job as reported back (and as completed when `completed`); false when it is
    // not one of the group's or was counted.
    bool setJobFinished(ThreadJob& job, bool completed);
    void cancelAll();

    // Why a group that is ending ends: the failure (0 for a cancel) and the alert's paths.
    struct Ending {
        int status = 0;
        int operationType = 0;
        std::string source;
        std::string destination;
        // The name of the destination's volume when it went away meanwhile.
        std::string goneVolume;
    };

    // A picture a turn in place left as it was: its name, why in words, the job's status (0
    // when the user's answer left it), and whether that answer stopped the turn.
    struct NotTurned {
        std::string name;
        std::string why;
        int status = 0;
        bool stopped = false;
    };

    int groupId_;
    std::vector<Ref<ThreadJob>> groupJobs_;
    std::vector<NotTurned> notTurned_;
    int remains_;
    int completed_ = 0;
    int dropped_ = 0;
    std::optional<Ending> ending_;
    Value groupOptions_;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    bool finalPosted_ = false;
    bool registered_ = false;
};

class ImageConvertor final : public SignalObject {
public:
    // The shared engine, one worker per processor the process may use (usableProcessorCount()),
    // made at first use on the main thread.
    static ImageConvertor& sharedImageConvertor();
    // Cancels every group and stops the workers, waiting for each one's current job to notice.
    // The shared engine does this at exit (before static objects go, and when the application
    // object goes): a worker still in a cancelled job must not outlive what it reads.
    void stopWorkers();
    // An engine of its own with `workerCount` workers (tests); workers stop when it goes.
    static Ref<ImageConvertor> create(int workerCount);

    // The default conversion quality, 0 to 1: what a batch without "quality" uses.
    static constexpr float convertionQuality() { return 0.95f; }

    // Starts a batch and answers its preflight group (the engine keeps it).
    Ref<ImageConvertorJobGroup> addJobWithInputFiles(const std::vector<std::string>& inputFiles,
                                                     const std::string& outputFolder, const Value& options);

    // The options of a turn of pictures in place by `turn` (Turn::quarterRight() or
    // quarterLeft() for the Rotate commands; any of the eight), without re-encoding where the
    // format allows; over the original unless `keepCopy`, else under a unique name beside it.
    // The caller adds its progress texts.
    static Value rotationOptions(Turn turn, bool keepCopy);

    // Cancels a running group (as posting "kFSOperationCancelNotification" for it does).
    void handleCancelOperation(ImageConvertorJobGroup& group);

    // Groups that have not posted their final record, by id.
    std::vector<Ref<ImageConvertorJobGroup>> runningGroups() const;
    int workerCount() const { return static_cast<int>(threads_.size()); }

    ~ImageConvertor() override;

private:
    explicit ImageConvertor(int workerCount);
    template <class T, class... Args>
    friend Ref<T> makeRef(Args&&...);

    int nextGroupId() const;
    Ref<ImageConvertorJobGroup> makeGroup(std::vector<Ref<ThreadJob>> jobs, const Value& options);
    void startJobGroup(ImageConvertorJobGroup& group);
    void jobFinished(const Value& userInfo);
    void preflightFinished(ImageConvertorJobGroup& group, ThreadJob& job, int errorCode, int operationType);
    // A non-zero status ends the group and shows the file-error alert naming `failedJob`.
    void reportGroup(ImageConvertorJobGroup& group, int status, int operationType, ThreadJob* failedJob = nullptr);
    // Stops the group: raises its flag, drops its queued jobs, and ends it once the jobs its
    // workers hold have reported back.
    void endGroup(ImageConvertorJobGroup& group, ImageConvertorJobGroup::Ending ending);
    // Why a group ends after `failedJob` failed with `status`: the alert names the job's picture
    // and where it went, and a destination volume that went away meanwhile as it was.
    static ImageConvertorJobGroup::Ending failureEnding(int status, int operationType, ThreadJob* failedJob);
    void endGroupWhenIdle(ImageConvertorJobGroup& group);
    // The end of a group whose every job reported back: its final record, and the alert naming
    // the pictures its turn left as they were (none when each was skipped by the answer).
    void finishTurns(ImageConvertorJobGroup& group);
    void postFinal(ImageConvertorJobGroup& group, bool cancelled, int error);
    // The alert naming the pictures the group's turn left as they were, and why; with
    // `othersDone` (the group was not stopped) it says the others were turned.
    void showNotTurned(const ImageConvertorJobGroup& group, bool othersDone) const;
    void retireGroup(ImageConvertorJobGroup& group);

    std::map<int, Ref<ImageConvertorJobGroup>> jobGroups_;
    std::vector<Ref<ImageConvertorThread>> threads_;
};

} // namespace vistel
