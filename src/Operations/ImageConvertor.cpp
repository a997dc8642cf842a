/*
 * Runs image conversion batches on a fixed pool of worker threads, each with its own job queue.
 * addJobWithInputFiles puts a preflight job into a group of its own, and startJobGroup deals a
 * group's jobs to the workers in turn. Each worker runs its jobs and reports every end through its
 * emitter's signal to jobFinished, which counts the job in its group and reports progress. When
 * the preflight ends, preflightFinished makes a second group with one conversion job per file. A
 * failure or a cancel goes through endGroup: it sets the group's shared cancel flag, drops the
 * jobs still queued, and waits for the jobs already taken before postFinal posts the last status
 * once and retireGroup removes the group from jobGroups_.
 */
#include "Operations/ImageConvertor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <deque>

#include <unistd.h>

#include <QCoreApplication>

#include "Common/Alert/NSAlertFileError.h"
#include "Common/FileSystem/FNSubscribeFileObserver.h"
#include "Common/Tools/Threads/NSThreadExt.h"
#include "Common/Volumes/ZovVolumeManager.h"
#include "Operations/FileOperation.h"
#include "Operations/ImageConvertorJob.h"
#include "Platform/FileOperations/FSFileOperation.h"
#include "Platform/FilePaths.h"
#include "Platform/Formatter.h"
#include "Platform/Gui/Alert.h"
#include "Platform/Imaging/TypeIdentifiers.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/ProcessMemory.h"
#include "Platform/ProcessorCount.h"
#include "Platform/RunLoop.h"
#include "Platform/StatusCodes.h"
#include "ZovClass.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// The hooks are made with new on first use and not freed here, so they stay valid for the exit
// routines that retire groups.
ImageConvertorRegistryHooks& convertorRegistryHooks()
{
    static auto* hooks = new ImageConvertorRegistryHooks();
    return *hooks;
}

// Failures after which the worker that met them takes no further job of the group at once. A
// picture a turn in place found no memory for stops only itself: it is left as it was, the
// next one may be smaller, and the alert at the end names it.
bool stopsGroupAtOnce(int error, const ThreadJob& job)
{
    // Example: MemoryFull on a plain conversion stops the group, while the same error on a turn in
    // place leaves the group going.
    if (error == status::MemoryFull && ImageConvertorJob::isTurnInPlaceWithOptions(job.options()))
        return false;
    return error == status::DirectoryFull || error == status::DiskFull || error == status::NoSuchVolume
           || error == status::DestinationMoved || error == status::MemoryFull || error == status::TooManyFilesOpen;
}

// A group's progress as the file operations' status notification carries it, with the texts
// its options give the progress panel.
Value groupProgressRecord(const ImageConvertorJobGroup& group, int stage, int error)
{
    // The byte keys carry the job counts as well, so a panel that reads either pair shows files
    // done out of files.
    const int completed = group.jobsCompleted();
    const int count = group.jobsCount();
    Value record = Value::dictionary({
        {kFSOperationObjectsCompleteKey, completed},
        {kFSOperationBytesCompleteKey, completed},
        {kFSOperationTotalObjectsKey, count},
        {kFSOperationTotalBytesKey, count},
        {kFSOperationStageKey, stage},
        {kFSOperationErrorKey, error},
        {kFSOperationOperationType, int(kFileOperationConvert)},
    });
    const Value& options = group.options();
    for (const char* key : {kFolderProgressKeyExplanationWithDestination, kFolderProgressKeyExplanationWithoutDestination,
                            kFolderProgressKeyStopButtonText})
        record.set(key, options[key].toString());
    return record;
}

} // namespace

ImageConvertorRegistryHooks setImageConvertorRegistryHooks(ImageConvertorRegistryHooks hooks)
{
    // Answers the hooks that were set before, so a caller can put them back later.
    return std::exchange(convertorRegistryHooks(), std::move(hooks));
}

// ---- Worker

// One worker of the engine: takes the jobs dealt to it in order, runs them, and tells the
// engine through its signal. It lives as long as the engine.
class ImageConvertorThread final : public NSThreadExt {
    // Each worker has a separate signal object, so the engine connects to it and stopWorkers
    // disconnects from it without going through the thread.
    class Emitter final : public SignalObject { };

public:
    ImageConvertorThread(int index) : index_(index), emitter_(makeRef<Emitter>()) { }

    SignalObject& emitter() { return *emitter_; }

    // The job is queued under the lock, and the worker is woken after the lock is released so that
    // it can take the lock at once.
    void addJob(Ref<ThreadJob> job)
    {
        {
            Locker lock(lock_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    // Drops the jobs of a group still waiting; answers how many. A job not dropped is one the
    // worker took (or had ended): it reports back.
    int dropJobsOfGroup(const std::shared_ptr<std::atomic<bool>>& flag)
    {
        Locker lock(lock_);
        // Every job of a group shares the group's cancel flag (set in the group's constructor), so
        // matching on that flag finds exactly that group's jobs.
        return int(std::erase_if(jobs_, [&](const Ref<ThreadJob>& job) { return job->cancelFlagIs(flag); }));
    }

    // stopping_ and the empty queue are set under the lock so that the wait predicate in main sees
    // them; queued jobs never start after this.
    void stop()
    {
        {
            Locker lock(lock_);
            stopping_ = true;
            jobs_.clear();
        }
        wake_.notify_one();
        abort();
    }

protected:
    void main() override
    {
        for (;;) {
            Ref<ThreadJob> job;
            {
                UniqueLock lock(lock_);
                // The wait ends only when there is a job or a stop; a stopping worker leaves the
                // loop before it takes the next job.
                lock.wait(wake_, [&]() REQUIRES(lock_) { return stopping_ || !jobs_.empty(); });
                if (stopping_ || isCancelled())
                    break;
                job = jobs_.front();
                jobs_.pop_front();
            }
            FileErrorInfo info;
            // The job is tagged with this worker's index before it runs.
            job->setWorkerIndex(index_);
            processJob(*job, info);
            if (info.errorCode != 0) {
                ZovLog(format("Conversion error %d", info.errorCode));
                // A resource failure cancels the whole group from this thread at once, so the
                // other workers stop taking its jobs before the engine hears of it.
                if (stopsGroupAtOnce(info.errorCode, *job))
                    job->cancelGroupAtOnce();
            }
            // A job counts as completed only with no error and no stop for a cancel; jobFinished
            // reads this flag along with the error and the operation type under these keys.
            const bool completed = info.errorCode == 0 && !job->stoppedForCancel();
            emitter_->emitSignal(ImageConvertorThreadJobFinishedSignal,
                                 Value::dictionary({{"job", Ref<Object>(job)},
                                                    {kFSOperationErrorKey, info.errorCode},
                                                    {"operationType", info.operationType},
                                                    {"completed", completed}}));
        }
    }

private:
    static void processJob(ThreadJob& job, FileErrorInfo& info)
    {
        // info is cleared first, so a job that throws reports only the code set in a catch below.
        info = {};
        try {
            job.processWithErrorInfo(info);
        } catch (const std::bad_alloc&) {
            // Running out of memory becomes MemoryFull, which stopsGroupAtOnce treats as a failure
            // that stops the group.
            info.errorCode = status::MemoryFull;
        } catch (const std::exception& error) {
            // A failure without an error of its own: the alert says so, rather than "unknown".
            ZovLog(format("ImageConvertorThread::processJob:error: %@", error.what()));
            info.errorCode = status::NoErrorObject;
        }
    }

    int index_;
    Ref<SignalObject> emitter_;
    Mutex lock_;
    std::condition_variable wake_;
    // The worker's own queue, filled by addJob and emptied from the front by main; stop and
    // dropJobsOfGroup remove entries.
    std::deque<Ref<ThreadJob>> jobs_ GUARDED_BY(lock_);
    bool stopping_ GUARDED_BY(lock_) = false;
};

// ---- Group

ImageConvertorJobGroup::ImageConvertorJobGroup(int groupId, std::vector<Ref<ThreadJob>> jobs, Value options)
    : groupId_(groupId)
    , groupJobs_(std::move(jobs))
    , remains_(static_cast<int>(groupJobs_.size()))
    , groupOptions_(std::move(options))
{
    // Giving every job the same flag lets cancelAll stop them all with one store, and lets each
    // worker find the group's queued jobs.
    for (const auto& job : groupJobs_)
        job->setCancelFlag(cancelled_);
}

const ZovClass& ImageConvertorJobGroup::zovClass()
{
    static const ZovClass descriptor("ImageConvertorJobGroup", &ZovClass::nsObject());
    return descriptor;
}

Ref<ThreadJob> ImageConvertorJobGroup::jobAtIndex(int index) const
{
    // An index outside the list gives null; reportGroup relies on this once the next index runs
    // past the last job.
    if (index < 0 || index >= jobsCount())
        return nullptr;
    return groupJobs_[std::size_t(index)];
}

float ImageConvertorJobGroup::progress() const
{
    // An empty group counts as done; with 3 of 4 jobs completed this gives 0.75.
    return jobsCount() == 0 ? 1.0f : float(jobsCompleted()) / float(jobsCount());
}

// Jobs are matched by identity. A job already marked finished, or one not in this group, answers
// false and changes no count, so a second report of the same job is ignored.
bool ImageConvertorJobGroup::setJobFinished(ThreadJob& job, bool completed)
{
    for (const auto& candidate : groupJobs_) {
        if (candidate.get() != &job)
            continue;
        if (candidate->isFinished())
            return false;
        candidate->setFinished(true);
        if (remains_ > 0)
            --remains_;
        // A job counts toward jobsCompleted only when it completed, so a failed or left job
        // reduces remains_ without raising the completed count.
        if (completed)
            ++completed_;
        return true;
    }
    return false;
}

// Sets the flag shared by all the group's jobs; the workers and dropJobsOfGroup read it through
// the jobs.
void ImageConvertorJobGroup::cancelAll() { cancelled_->store(true, std::memory_order_release); }

// Fills the quit prompt's texts from the first job: a conversion gives its input and the folder of
// its output, while a preflight gives its output folder for both. Null pointers are skipped, and
// the answer is 0 in every case.
unsigned ImageConvertorJobGroup::applicationShouldTerminate(std::string* source, std::string* destination,
                                                            std::string* description) const
{
    const Ref<ThreadJob> first = jobAtIndex(0);
    const char* const selector = "applicationShouldTerminate:source:destination:description:";
    const auto displayName = [](const std::string& path) {
        std::string name = ZovVolumeManager::sharedVolumeManager().displayNameFromPath(path);
        return name.empty() ? std::string("???") : name;
    };
    if (auto job = dynamicRefCast<ImageConvertorJob>(first)) {
        // The path the job really wrote is preferred; the planned path is used when nothing was
        // written yet.
        std::string output = job->actualOutputFilePath();
        if (output.empty())
            output = job->outputFilePath();
        const std::string folder = parentFolderPath(output);
        if (source)
            *source = job->inputFilePath();
        if (destination)
            *destination = folder;
        if (description)
            *description = format(ZOV_TRANSLATE_AS(zovClass(), "Converting %d images to \"%@\"", selector), jobsCount(),
                                  displayName(folder));
    } else if (auto preflight = dynamicRefCast<ImageConvertorPreflightJob>(first)) {
        if (source)
            *source = preflight->outputFolder();
        if (destination)
            *destination = preflight->outputFolder();
        if (description)
            *description = format(ZOV_TRANSLATE_AS(zovClass(), "Preflighting %@", selector),
                                  displayName(preflight->outputFolder()));
    }
    return 0;
}

// ---- Engine

ImageConvertor& ImageConvertor::sharedImageConvertor()
{
    static ImageConvertor* engine = nullptr;
    static std::once_flag made;
    // The engine is made once and leaked, so static destruction never removes it; the same stop is
    // hooked to normal exit, quick exit and Qt's shutdown, and stopWorkers may run more than once.
    std::call_once(made, [] {
        // Qt's type database, which jobs use, is made first so that it goes after the stop.
        TypeIdentifiers::makeTypeDatabase();
        engine = makeRef<ImageConvertor>(int(usableProcessorCount())).leak();
        std::atexit([] { engine->stopWorkers(); });
        // The program ends by quick_exit (Quit, SIGTERM): a picture being written is finished
        // whole or removed before the process goes.
        std::at_quick_exit([] { engine->stopWorkers(); });
        qAddPostRoutine([] { engine->stopWorkers(); });
    });
    return *engine;
}

// The count is kept at one worker or more, since startJobGroup deals jobs by the number of
// workers; a count of 0 gives one worker.
Ref<ImageConvertor> ImageConvertor::create(int workerCount) { return makeRef<ImageConvertor>(std::max(1, workerCount)); }

ImageConvertor::ImageConvertor(int workerCount)
{
    // Every worker's finish signal is routed to this slot, which hands the signal's user info to
    // jobFinished.
    addSlot("jobFinished:", [this](const Notification& notification) { jobFinished(notification.userInfo); });
    for (int i = 0; i < workerCount; ++i) {
        auto worker = makeRef<ImageConvertorThread>(i);
        worker->setName(format("ImageConvertorThread %d", i));
        // The signal is connected before the thread starts, so no report of a job is sent while
        // the worker is unconnected.
        connectSignal(&worker->emitter(), ImageConvertorThreadJobFinishedSignal, "jobFinished:");
        worker->start();
        threads_.push_back(std::move(worker));
    }
}

ImageConvertor::~ImageConvertor()
{
    // Disconnecting first keeps reports from jobs that end during the stop away from the engine
    // while it is destroyed.
    disconnectAll();
    stopWorkers();
}

void ImageConvertor::stopWorkers()
{
    // Groups are cancelled and their cancel observers removed; they stay in jobGroups_, and no
    // final status is posted for them here.
    for (auto& [id, group] : jobGroups_) {
        NotificationCenter::defaultCenter().removeObserver(group.get());
        group->cancelAll();
    }
    for (auto& worker : threads_)
        worker->stop();
    // Disconnecting after the stop keeps late reports of ending jobs away from the engine.
    for (auto& worker : threads_)
        worker->emitter().disconnectAll();
}

namespace {

// The turn of an angle in radians, the older form of the options: whole quarter turns
// clockwise only.
Turn turnOfRadians(double radians)
{
    constexpr double kQuarterTurnRadians = 1.5707963267948966;
    const double quarters = std::round(radians / kQuarterTurnRadians);
    // A non-finite angle fails the first test, and an angle more than 0.00001 from a whole quarter
    // gives the identity; 3.14159265 gives 2 quarters.
    if (!(std::abs(quarters) <= 1e6) || std::abs(radians - quarters * kQuarterTurnRadians) >= 0.00001)
        return Turn();
    Turn turn;
    // Negative counts are brought into 0 to 3: -pi/2 gives -1, and (-1 % 4 + 4) % 4 = 3 quarter
    // turns right.
    for (long q = (long(quarters) % 4 + 4) % 4; q > 0; --q)
        turn = turn.then(Turn::quarterRight());
    return turn;
}

} // namespace

std::optional<Turn> turnOfOptions(const Value& options)
{
    // The orientation key wins over the radians key; an orientation outside 1 to 8 gives the
    // identity turn rather than nullopt.
    if (options.contains(kImageConvertorTurnKey)) {
        const std::int64_t orientation = options[kImageConvertorTurnKey].toInt64();
        return orientation >= 1 && orientation <= 8 ? Turn::ofOrientation(std::uint32_t(orientation)) : Turn();
    }
    if (options.contains(kImageConvertorRotateKey))
        return turnOfRadians(options[kImageConvertorRotateKey].toDouble());
    // nullopt means the options ask for no turn at all, as distinct from a turn that keeps the
    // picture upright.
    return std::nullopt;
}

Value ImageConvertor::rotationOptions(Turn turn, bool keepCopy)
{
    Value options = Value::dictionary({
        {kImageConvertorTurnKey, int(turn.orientation())},
        {kImageConvertorRotateQualityKey, true},
        {kImageConvertorQualityKey, 1.0},
    });
    // Without a copy the turned picture replaces the file; with one, the output takes a unique
    // name beside it.
    if (!keepCopy)
        options.set(kFileOperationDuplicateActionKey, int(FileOperationActionReplace));
    else
        options.set(kFileOperationDuplicateActionKey, int(FileOperationActionUniqueName));
    return options;
}

int ImageConvertor::nextGroupId() const
{
    // Takes the smallest free id from 1 up: with groups 1, 2 and 4 running the answer is 3, and
    // ids of retired groups are used again.
    int id = 1;
    while (jobGroups_.count(id))
        ++id;
    return id;
}

std::vector<Ref<ImageConvertorJobGroup>> ImageConvertor::runningGroups() const
{
    // A copy, so the caller can go through it while groups retire.
    std::vector<Ref<ImageConvertorJobGroup>> groups;
    for (const auto& [id, group] : jobGroups_)
        groups.push_back(group);
    return groups;
}

Ref<ImageConvertorJobGroup> ImageConvertor::makeGroup(std::vector<Ref<ThreadJob>> jobs, const Value& options)
{
    // Jobs are created with the id nextGroupId gave, so the group takes its id from its first job
    // and only an empty list gets a fresh one.
    const int id = jobs.empty() ? nextGroupId() : jobs.front()->groupId();
    auto group = makeRef<ImageConvertorJobGroup>(id, std::move(jobs), options);
    jobGroups_[id] = group;
    NotificationCenter::defaultCenter().addObserver(
        group.get(),
        [this, weak = group.get()](const Notification&) {
            if (jobGroups_.count(weak->groupId()) && jobGroups_[weak->groupId()].get() == weak)
                handleCancelOperation(*weak);
        },
        kFSOperationCancelNotification, group.get());
    if (convertorRegistryHooks().registerHandler) {
        convertorRegistryHooks().registerHandler(*group);
        // registered_ makes retireGroup call the unregister hook only for a group that was
        // registered, and only once.
        group->registered_ = true;
    }
    return group;
}

Ref<ImageConvertorJobGroup> ImageConvertor::addJobWithInputFiles(const std::vector<std::string>& inputFiles,
                                                                 const std::string& outputFolder,
                                                                 const Value& options)
{
    // Options that are not a dictionary are replaced by an empty one, and the app's conversion
    // quality fills a missing quality.
    Value groupOptions = options.isDictionary() ? options : Value::dictionary();
    if (!groupOptions.contains(kImageConvertorQualityKey))
        groupOptions.set(kImageConvertorQualityKey, double(convertionQuality()));
    // The destination a panel held when the user chose it, else the folder as it is now.
    const auto held = groupOptions[kImageConvertorHeldDestinationKey].toObject<HeldDestination>();
    // The held device is used only when its folder is still the output folder; otherwise the batch
    // gets null for it.
    auto batch = ImageConvertorBatch::create(int(groupOptions[kFileOperationDuplicateActionKey].toInt64()),
                                             int(groupOptions[kFileOperationNoCodecActionKey].toInt64()), outputFolder,
                                             held && held->device.folder() == outputFolder ? &held->device : nullptr);
    // The volume name is kept only for an absolute destination; failureEnding names a volume that
    // has gone by it.
    if (!outputFolder.empty() && outputFolder.front() == '/')
        batch->destinationVolumeName = FileOperation::destinationVolumeName(batch->destination);
    const int id = nextGroupId();
    Ref<ThreadJob> preflight = ImageConvertorPreflightJob::create(id, inputFiles, outputFolder, groupOptions, batch);
    Ref<ImageConvertorJobGroup> group = makeGroup({preflight}, groupOptions);
    // The first report posts the preflight stage before any worker runs.
    reportGroup(*group, 0, kFileOperationConvert);
    startJobGroup(*group);
    return group;
}

void ImageConvertor::startJobGroup(ImageConvertorJobGroup& group)
{
    const std::size_t workers = threads_.size();
    // Example: 5 jobs on 2 workers puts jobs 0, 2 and 4 on worker 0 and jobs 1 and 3 on worker 1.
    for (int i = 0; i < group.jobsCount(); ++i)
        threads_[std::size_t(i) % workers]->addJob(group.jobAtIndex(i));
}

// A user's cancel ends the group with a default ending, status 0, which shows no error alert.
void ImageConvertor::handleCancelOperation(ImageConvertorJobGroup& group) { endGroup(group, {}); }

void ImageConvertor::endGroup(ImageConvertorJobGroup& group, ImageConvertorJobGroup::Ending ending)
{
    // Only the first ending counts; later cancels and failures of the same group are ignored.
    if (group.finalPosted_ || group.ending_)
        return;
    group.ending_ = std::move(ending);
    group.cancelAll();
    // Jobs dropped here never report back, so dropped_ counts them for the group.
    for (auto& worker : threads_)
        group.dropped_ += worker->dropJobsOfGroup(group.cancelFlag());
    // The group may end at once here when none of its jobs is running.
    endGroupWhenIdle(group);
}

void ImageConvertor::endGroupWhenIdle(ImageConvertorJobGroup& group)
{
    if (group.finalPosted_ || !group.ending_ || !group.isFinished())
        return;
    const ImageConvertorJobGroup::Ending ending = *group.ending_;
    // postFinal retires the group and drops the map's reference, so this one keeps the group alive
    // for the alerts below.
    Ref<ImageConvertorJobGroup> keep(&group);
    postFinal(group, true, ending.status);
    if (ending.status == 0) {
        // Stopped by the user: what was not turned before is still told.
        if (!group.notTurned_.empty())
            showNotTurned(group, false);
        return;
    }
    // When the destination's volume left, the alert is given the name the volume had, since it is
    // no longer in the registry.
    if (!ending.goneVolume.empty()) {
        NSAlertFileError::showFileError(ending.status, ending.operationType, ending.source, ending.destination,
                                        NSAlertFileError::goneDestinationLookup(ending.goneVolume, ending.destination));
        return;
    }
    NSAlertFileError::showFileError(ending.status, ending.operationType, ending.source, ending.destination);
}

void ImageConvertor::jobFinished(const Value& userInfo)
{
    const Ref<ThreadJob> job = userInfo["job"].toObject<ThreadJob>();
    // A report for a group already retired, such as one a worker sent during a stop, finds no
    // group and is ignored.
    if (!job)
        return;
    const auto found = jobGroups_.find(job->groupId());
    if (found == jobGroups_.end())
        return;
    Ref<ImageConvertorJobGroup> group = found->second;
    const int error = int(userInfo[kFSOperationErrorKey].toInt64());
    const int operationType = int(userInfo["operationType"].toInt64());
    const bool completed = userInfo["completed"].toBool();
    if (group->finalPosted_)
        return;
    // While the group is ending, a report only counts the job; the last one back ends the group.
    if (group->ending_) {
        // Stopped: the group ends once the last job its workers held is back.
        group->setJobFinished(*job, completed);
        endGroupWhenIdle(*group);
        return;
    }
    if (dynamicRefCast<ImageConvertorPreflightJob>(job)) {
        preflightFinished(*group, *job, error, operationType);
        return;
    }
    // A picture a turn in place left as it was by the user's answer was not turned.
    const auto turned = dynamicRefCast<ImageConvertorJob>(job);
    // On a turn in place, a picture the user's answer left is not counted as completed.
    const bool turnsInPlace = turned && ImageConvertorJob::isTurnInPlaceWithOptions(group->options());
    const auto left = turnsInPlace ? turned->leftByAnswer() : ImageConvertorJob::LeftByAnswer::No;
    // A job already counted returns here, so a second report changes nothing.
    if (!group->setJobFinished(*job, completed && left == ImageConvertorJob::LeftByAnswer::No))
        return;
    // A worker stops a group at once after some failures; its report ends the group, and a job
    // that stopped meanwhile without doing anything, or cancelled, has nothing to report.
    if ((error == 0 || (error == status::UserCanceled && group->isCancelled())) && !completed)
        return;
    // A turn in place goes on past a picture it cannot turn, or one the answer left.
    if (turnsInPlace && (error != 0 || left != ImageConvertorJob::LeftByAnswer::No)) {
        // A failure with no words for it falls through and ends the group as any other failure
        // does.
        if (std::string why = turned->notTurnedWords(error); !why.empty()) {
            // The entry keeps the file name, the reason, the error, and whether the answer stopped
            // the turn; finishTurns and showNotTurned read these entries.
            group->notTurned_.push_back({lastPathComponent(turned->inputFilePath()), std::move(why), error,
                                         left == ImageConvertorJob::LeftByAnswer::Stopped});
            // The report carries no error, so the group goes on with its next picture.
            reportGroup(*group, 0, operationType);
            return;
        }
    }
    // A nonzero error here ends the group through endGroup, with this job named in the alert.
    reportGroup(*group, error, operationType, job.get());
    if (error != 0)
        return;
    const auto converted = dynamicRefCast<ImageConvertorJob>(job);
    std::string written = converted ? converted->actualOutputFilePath() : std::string();
    if (written.empty() && converted)
        written = converted->outputFilePath();
    // The folder of the file written is noted as changed, so views of it update.
    if (!written.empty())
        NSWorkspaceChanges::noteFileSystemChanged(parentFolderPath(written));
}

void ImageConvertor::preflightFinished(ImageConvertorJobGroup& group, ThreadJob& job, int errorCode, int operationType)
{
    if (errorCode != 0) {
        // A failed preflight counts as finished but not completed, and the report ends its group.
        group.setJobFinished(job, false);
        reportGroup(group, errorCode, operationType, &job);
        return;
    }
    auto& preflight = static_cast<ImageConvertorPreflightJob&>(job);
    const auto& files = preflight.fullListOfFiles();
    const Ref<ImageConvertorBatch>& batch = preflight.batch();
    {
        // The total is set under the batch's lock because the batch is shared with the jobs on the
        // workers.
        Locker lock(batch->lock());
        batch->totalNumberOfItems = int(files.size());
    }
    Ref<ImageConvertorJobGroup> conversion;
    // With no files no conversion group is made, and the preflight group simply finishes.
    if (!files.empty()) {
        const Value& options = group.options();
        const auto planned
            = ImageConvertorPreflightJob::plannedOutputPaths(files, preflight.fullListOfDestinationFolders(), options);
        // The preflight group is still in jobGroups_, so the conversion group gets a different id.
        const int id = nextGroupId();
        std::vector<Ref<ThreadJob>> jobs;
        for (std::size_t i = 0; i < files.size(); ++i)
            jobs.push_back(ImageConvertorJob::create(id, int(i) + 1, files[i], planned[i].path, options, batch,
                                                     i + 1 == files.size(), planned[i].madeUp));
        conversion = makeGroup(std::move(jobs), options);
        startJobGroup(*conversion);
    }
    // The preflight counts as done only after the conversion group started; its report then finds
    // the group finished and posts its final status.
    group.setJobFinished(job, true);
    reportGroup(group, 0, operationType);
    if (conversion)
        reportGroup(*conversion, 0, kFileOperationConvert);
}

ImageConvertorJobGroup::Ending ImageConvertor::failureEnding(int status, int operationType, ThreadJob* failedJob)
{
    ImageConvertorJobGroup::Ending ending {status, operationType, {}, {}, {}};
    // For a conversion job, the destination shown is the refused folder first, then the path
    // really written, then the planned path.
    if (auto converted = dynamic_cast<ImageConvertorJob*>(failedJob)) {
        ending.source = converted->inputFilePath();
        ending.destination = converted->refusedFolder();
        if (ending.destination.empty())
            ending.destination = converted->actualOutputFilePath();
        if (ending.destination.empty())
            ending.destination = converted->outputFilePath();
    }
    // Only a gone volume or a moved destination needs the destination checked again.
    if (!failedJob || (status != status::NoSuchVolume && status != status::DestinationMoved))
        return ending;
    // What became of the destination is told as it is now: its volume left, or it left its path
    // while its volume stayed.
    const DestinationDevice& destination = failedJob->batch()->destination;
    const StatusCode changed = destination.check();
    if (changed == status::NoSuchVolume) {
        // The volume has gone from the registry by now: the alert names it as it was.
        ending.goneVolume = failedJob->batch()->destinationVolumeName;
        if (ending.goneVolume.empty())
            ending.goneVolume = lastPathComponent(destination.folder());
        if (ending.destination.empty())
            ending.destination = destination.folder();
    } else if (changed == status::DestinationMoved) {
        ending.status = changed;
        ending.destination = destination.folder();
    }
    return ending;
}

void ImageConvertor::reportGroup(ImageConvertorJobGroup& group, int status, int operationType, ThreadJob* failedJob)
{
    // Nothing is reported once the final status was posted.
    if (group.finalPosted_)
        return;
    if (status != 0) {
        endGroup(group, failureEnding(status, operationType, failedJob));
        return;
    }
    const int completed = group.jobsCompleted();
    // A group with no job left is ended by finishTurns, which also covers groups that turn
    // nothing.
    if (group.isFinished()) {
        finishTurns(group);
        return;
    }
    // Stage 2 is used while converting and 1 while the next job is a preflight; past the last job
    // the current and destination texts stay empty.
    std::uint32_t stage = 2;
    std::string current, destination;
    // The next picture: after those done and those a turn left as they were.
    if (const auto next = group.jobAtIndex(completed + int(group.notTurned_.size()))) {
        if (auto converted = dynamicRefCast<ImageConvertorJob>(next)) {
            current = converted->inputFilePath();
            destination = converted->outputFilePath();
        } else {
            stage = 1;
        }
    }
    Value record = groupProgressRecord(group, int(stage), 0);
    record.set(kFSOperationCurrentObjectKey, current);
    record.set(kFSOperationDestinationObjectKey, destination);
    NotificationCenter::defaultCenter().postNotificationName(kFSOperationStatusNotification, Ref<Object>(&group),
                                                             record);
}

void ImageConvertor::finishTurns(ImageConvertorJobGroup& group)
{
    const auto& notTurned = group.notTurned_;
    // The first entry with an error gives the status of the final report; any entry stopped at the
    // question also counts.
    const auto failed = std::find_if(notTurned.begin(), notTurned.end(), [](const auto& n) { return n.status != 0; });
    const bool stopped = std::any_of(notTurned.begin(), notTurned.end(), [](const auto& n) { return n.stopped; });
    // Every picture turned, or the others skipped one by one at the question, each the user's
    // own answer: nothing to tell.
    if (failed == notTurned.end() && !stopped) {
        postFinal(group, false, 0);
        return;
    }
    // Stopped at the question with nothing failed, it ends as a cancel does.
    Ref<ImageConvertorJobGroup> keep(&group);
    // A group with a failure or a stop is posted as cancelled before the alert that lists the
    // pictures not turned.
    postFinal(group, true, failed != notTurned.end() ? failed->status : 0);
    showNotTurned(group, true);
}

void ImageConvertor::postFinal(ImageConvertorJobGroup& group, bool cancelled, int error)
{
    if (group.finalPosted_)
        return;
    // The flag is set first, so calls made from the posting below cannot post a second final
    // status.
    group.finalPosted_ = true;
    Ref<ImageConvertorJobGroup> keep(&group);
    // The record is built before retireGroup, while the group still reads as running; the engine
    // has already removed it from jobGroups_ when observers get the post.
    const Value record = groupProgressRecord(group, int(cancelled ? kFSOperationStageCancelled : 3), error);
    retireGroup(group);
    NotificationCenter::defaultCenter().postNotificationName(kFSOperationStatusNotification, Ref<Object>(&group),
                                                             record);
}

void ImageConvertor::showNotTurned(const ImageConvertorJobGroup& group, bool othersDone) const
{
    const auto& notTurned = group.notTurned_;
    if (notTurned.empty())
        return;
    const char* const selector = "showNotTurned:";
    const auto translated = [selector](const char* english) {
        return ZOV_TRANSLATE_AS(ImageConvertorJobGroup::zovClass(), english, selector);
    };
    // The count of completed jobs is the number of pictures turned, for the line about the others.
    const int turned = group.jobsCompleted();
    std::string message, informative;
    if (notTurned.size() == 1) {
        message = format(translated("The picture \"%@\" was not turned: %@."), notTurned.front().name,
                         notTurned.front().why);
        informative = translated("It was left as it was.");
    } else {
        // A long list shows its first pictures and how many more.
        constexpr std::size_t kListed = 20;
        message = format(translated("%d pictures were not turned."), int(notTurned.size()));
        for (std::size_t i = 0; i < notTurned.size() && i < kListed; ++i)
            informative += format(translated("\"%@\": %@"), notTurned[i].name, notTurned[i].why) + "\n";
        if (notTurned.size() > kListed)
            informative += format(translated("and %d more"), int(notTurned.size() - kListed)) + "\n";
        informative += translated("They were left as they were.");
    }
    // The line about the others is added only when the group ran to its end, with singular and
    // plural forms for one picture or more.
    if (othersDone && turned == 1)
        informative += " " + translated("The other picture was turned.");
    else if (othersDone && turned > 1)
        informative += " " + format(translated("The other %d pictures were turned."), turned);
    ZovLog(format("ImageConvertor: %@ %@", message, informative));
    Alert::alertWithMessageText(message, translated("OK"), std::nullopt, std::nullopt, informative)->runModal();
}

void ImageConvertor::retireGroup(ImageConvertorJobGroup& group)
{
    NotificationCenter::defaultCenter().removeObserver(&group);
    const auto found = jobGroups_.find(group.groupId());
    Ref<ImageConvertorJobGroup> keep(&group);
    // The entry is erased only when it is this group, so a newer group under the same id stays.
    if (found != jobGroups_.end() && found->second.get() == &group)
        jobGroups_.erase(found);
    // Free memory goes back to the system once no group is running.
    if (jobGroups_.empty())
        releaseFreeMemory();
    if (group.registered_) {
        group.registered_ = false;
        if (convertorRegistryHooks().unregisterHandler)
            convertorRegistryHooks().unregisterHandler(group);
    }
}

} // namespace vistel
