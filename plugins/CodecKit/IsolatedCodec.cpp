#include "IsolatedCodec.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/DecodeLanes.h"
#include "Platform/FilePaths.h"
#include "Platform/Imaging/PictureExtent.h"
#include "Platform/ProcessorCount.h"
#include "Platform/SealedFileCopy.h"
#include "Platform/ThreadSafety.h"

extern char** environ;

namespace vistel::codec {

using namespace isolation;

namespace {

constexpr const char* kHelperName = "vistel-decoder";
// How long a cancelled request's process may take to answer before it is killed.
constexpr std::chrono::milliseconds kCancelGrace { 1000 };

// The processes kept beside the background ones: one for each decode worker that takes only
// interactive tasks, and one for the main thread alone.
constexpr unsigned kInteractiveProcesses = InteractiveDecodeWorkers;
constexpr unsigned kMainThreadProcesses = 1;

// Why a decoder process ended, from its wait status.
std::string endOfProcess(int status, std::uint64_t memoryBytes)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemoryExitStatus)
        return "memory limit of " + std::to_string(memoryBytes >> 20) + " MiB";
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = ::sigabbrev_np(signal);
        return "signal " + std::to_string(signal) + (name ? std::string(" SIG") + name : std::string());
    }
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

std::string stoppedOnThisFile(const std::string& why) { return "the decoder stopped on this file (" + why + ")"; }

} // namespace

// ---- pool --------------------------------------------------------------------------------------

struct DecoderProcessPool::Process {
    pid_t pid = -1;
    FileDescriptor socket;
    std::uint64_t lastToken = 0;
    std::atomic<std::uint32_t>* cancel = nullptr; // the cancel word shared with the process
    bool killedHere = false; // the pool sent it SIGKILL

    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Kills the process and collects it; answers its wait status.
    int kill()
    {
        int status = 0;
        if (pid > 0) {
            killedHere = true;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            pid = -1;
        }
        socket = FileDescriptor();
        return status;
    }

    // Collects a process whose end of the socket closed: it is ending on its own (a crash, the
    // memory limit), which its status tells; one that does not end soon is killed.
    int collect()
    {
        int status = 0;
        for (int i = 0; i < 2000; ++i) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                pid = -1;
                socket = FileDescriptor();
                return status;
            }
            if (done < 0 && errno != EINTR)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return kill();
    }

    // Whether `status`, its end, came from outside the process and the pool: a SIGKILL the pool
    // did not send (the out-of-memory killer, a user's kill -9), or a termination signal (a
    // user's kill, Ctrl+C in the program's terminal, a logout), which the pool never sends. What
    // a file does to a decoder ends it otherwise: a fault's signal (SIGSEGV, SIGBUS, SIGABRT...),
    // the memory limit's exit status, the pool's own SIGKILL at its time limit, a cancel that
    // went unanswered or a damaged answer.
    bool killedFromOutside(int status) const
    {
        if (!WIFSIGNALED(status))
            return false;
        switch (WTERMSIG(status)) {
        case SIGKILL: return !killedHere;
        case SIGTERM:
        case SIGINT:
        case SIGHUP:
        case SIGQUIT: return true;
        default: return false;
        }
    }

    ~Process()
    {
        kill();
        if (cancel)
            ::munmap(cancel, kCancelFileSize);
    }
};

struct DecoderProcessPool::State {
    mutable Mutex lock;
    std::condition_variable freed;
    Limits limits GUARDED_BY(lock);
    std::string helperPath GUARDED_BY(lock);
    bool testRequests GUARDED_BY(lock) = false;
    std::vector<std::unique_ptr<Process>> idle GUARDED_BY(lock);
    unsigned busy[3] GUARDED_BY(lock) = {}; // taken or being started, by lane (DecodeLane)
    std::function<void(pid_t)> observer GUARDED_BY(lock);

    unsigned backgroundCapacityLocked() const REQUIRES(lock)
    {
        return limits.processes ? limits.processes : usableProcessorCount();
    }
    // Whether a request of the lane may take a process now: background ones take at most the
    // background processes, interactive ones also theirs, the main thread's any.
    bool mayTakeLocked(DecodeLane lane) const REQUIRES(lock)
    {
        const unsigned background = busy[int(DecodeLane::Background)], interactive = busy[int(DecodeLane::Interactive)];
        switch (lane) {
        case DecodeLane::Background:
            return background < backgroundCapacityLocked() && background + interactive < backgroundCapacityLocked() + kInteractiveProcesses;
        case DecodeLane::Interactive:
            return background + interactive < backgroundCapacityLocked() + kInteractiveProcesses;
        case DecodeLane::Main:
            break;
        }
        return background + interactive + busy[int(DecodeLane::Main)] < backgroundCapacityLocked() + kInteractiveProcesses + kMainThreadProcesses;
    }
};

DecoderProcessPool::DecoderProcessPool() : state_(std::make_unique<State>()) { }

DecoderProcessPool& DecoderProcessPool::shared()
{
    // Never destroyed: a decode may still run on a worker while the process exits; the
    // decoder processes end when their socket closes with the program.
    static DecoderProcessPool* pool = new DecoderProcessPool;
    return *pool;
}

void DecoderProcessPool::setLimits(const Limits& limits)
{
    Locker guard(state_->lock);
    state_->limits = limits;
    state_->freed.notify_all();
}

DecoderProcessPool::Limits DecoderProcessPool::limits() const
{
    Locker guard(state_->lock);
    return state_->limits;
}

void DecoderProcessPool::setHelperPath(std::string path, bool onlyWhenUnset)
{
    Locker guard(state_->lock);
    if (!onlyWhenUnset || state_->helperPath.empty())
        state_->helperPath = std::move(path);
}

std::string DecoderProcessPool::helperPath() const
{
    Locker guard(state_->lock);
    return state_->helperPath;
}

void DecoderProcessPool::setTestRequestsEnabled(bool enabled)
{
    Locker guard(state_->lock);
    state_->testRequests = enabled;
}

void DecoderProcessPool::stopAll()
{
    std::vector<std::unique_ptr<Process>> ending;
    {
        Locker guard(state_->lock);
        ending.swap(state_->idle);
    }
    ending.clear(); // killed and collected outside the lock
}

void DecoderProcessPool::release(std::uint64_t token)
{
    if (token == 0)
        return;
    MessageHeader header;
    header.kind = std::uint32_t(Operation::Release);
    header.token = token;
    Locker guard(state_->lock);
    for (const std::unique_ptr<Process>& process : state_->idle) {
        if (process->lastToken != token)
            continue;
        process->lastToken = 0;
        // An idle process waits for its next request: the few bytes are taken at once. One that
        // has gone is found so by its next request.
        sendMessage(process->socket.get(), header, {});
    }
}

void DecoderProcessPool::setRequestSentObserver(std::function<void(pid_t)> observer)
{
    Locker guard(state_->lock);
    state_->observer = std::move(observer);
}

namespace {

// Starts a decoder process on one end of a new socket pair; null with `failure` set.
std::unique_ptr<DecoderProcessPool::Process> startProcess(const std::string& path, const DecoderProcessPool::Limits& limits,
    bool testRequests, std::string& failure)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        failure = std::string("no socket for the decoder: ") + std::strerror(errno);
        return nullptr;
    }
    FileDescriptor ours(ends[0]), socket(ends[1]);
    FileDescriptor cancel(::memfd_create("vistel-cancel", MFD_CLOEXEC));
    void* word = cancel && ::ftruncate(cancel.get(), kCancelFileSize) == 0
        ? ::mmap(nullptr, kCancelFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, cancel.get(), 0)
        : MAP_FAILED;
    if (word == MAP_FAILED) {
        failure = std::string("no cancel word for the decoder: ") + std::strerror(errno);
        return nullptr;
    }
    auto process = std::make_unique<DecoderProcessPool::Process>();
    process->cancel = static_cast<std::atomic<std::uint32_t>*>(word);
    // Above the two descriptors the process receives, so that one placement cannot overwrite the
    // other; dup2 clears close-on-exec on the copies.
    FileDescriptor theirSocket(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 10));
    FileDescriptor theirCancel(::fcntl(cancel.get(), F_DUPFD_CLOEXEC, 10));
    if (!theirSocket || !theirCancel) {
        failure = std::string("no descriptors for the decoder: ") + std::strerror(errno);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirSocket.get(), kSocketDescriptor);
    posix_spawn_file_actions_adddup2(&actions, theirCancel.get(), kCancelDescriptor);
    const std::string memory = kMemoryLimitArgument + std::to_string(limits.memoryBytes);
    const std::string thumbnailMemory = kThumbnailMemoryLimitArgument + std::to_string(limits.thumbnailMemoryBytes);
    std::vector<char*> argv { const_cast<char*>(path.c_str()), const_cast<char*>(memory.c_str()),
        const_cast<char*>(thumbnailMemory.c_str()) };
    if (testRequests)
        argv.push_back(const_cast<char*>(kTestRequestsArgument));
    argv.push_back(nullptr);
    // The program blocks its termination signals in every thread; the decoder starts with none
    // blocked and the default action for each.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        failure = "cannot start " + path + ": " + std::strerror(error);
        return nullptr;
    }
    process->pid = pid;
    process->socket = std::move(ours);
    return process;
}

} // namespace

DecoderProcessPool::Outcome DecoderProcessPool::request(const MessageHeader& header, std::string_view payload, int bytes,
    const std::function<bool()>& cancelled)
{
    Outcome outcome;
    bool cancelSent = false; // the process was told through its cancel word
    // No answer: once the process was told to cancel, whatever ends the request is the cancel's.
    const auto lost = [&outcome, &cancelSent](CodecDecodeKind kind, std::string why) {
        outcome.kind = cancelSent ? CODEC_DECODE_CANCELLED : kind;
        outcome.failure = cancelSent ? "cancelled" : std::move(why);
        outcome.answer = Message {};
    };
    State& s = *state_;
    const DecodeLane lane = currentDecodeLane();
    const auto stop = [&cancelled] { return decodesEnded() || (cancelled && cancelled()); };
    std::unique_ptr<Process> process;
    Limits limits;
    std::function<void(pid_t)> observer;
    bool start = false;
    std::string path;
    bool testRequests = false;
    {
        UniqueLock guard(s.lock);
        for (;;) {
            if (stop()) {
                lost(CODEC_DECODE_CANCELLED, "cancelled");
                return outcome;
            }
            if (!s.mayTakeLocked(lane)) {
                guard.waitFor(s.freed, std::chrono::milliseconds(50));
                continue;
            }
            if (!s.idle.empty()) {
                // The process that served these bytes last keeps their decoder.
                auto chosen = std::find_if(s.idle.begin(), s.idle.end(),
                    [&header](const auto& p) { return p->lastToken == header.token; });
                if (chosen == s.idle.end())
                    chosen = s.idle.end() - 1;
                process = std::move(*chosen);
                s.idle.erase(chosen);
                break;
            }
            start = true;
            break;
        }
        ++s.busy[int(lane)];
        limits = s.limits;
        observer = s.observer;
        path = s.helperPath;
        testRequests = s.testRequests;
    }
    const auto giveBack = [&s, lane](std::unique_ptr<Process> p) {
        std::unique_ptr<Process> ended; // killed outside the lock
        {
            Locker guard(s.lock);
            --s.busy[int(lane)];
            if (p && p->pid > 0)
                s.idle.push_back(std::move(p));
            else
                ended = std::move(p);
        }
        s.freed.notify_all(); // a waiting request of another lane may take what the next one may not
    };
    // A process that ended while it waited (killed from outside) is not blamed on this file.
    if (process) {
        pollfd watched { process->socket.get(), POLLRDHUP, 0 };
        if (::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            process->collect();
            process.reset();
            start = true;
        }
    }
    if (start) {
        std::string failure;
        process = path.empty() ? nullptr : startProcess(path, limits, testRequests, failure);
        if (!process) {
            giveBack(nullptr);
            lost(CODEC_DECODE_UNDECODABLE, path.empty() ? "no decoder program" : failure);
            return outcome;
        }
    }

    // The limit the request runs under, which a process that ran out of memory overran.
    const std::uint64_t memoryBytes = isThumbnailRequest(header) ? limits.thumbnailMemoryBytes : limits.memoryBytes;
    process->cancel->store(0);
    MessageHeader sent = header;
    sent.maxImagePixels = maxImagePixels();
    // Why the process ended: the file's doing, or a kill from outside.
    const auto ended = [&](int status) {
        if (process->killedFromOutside(status))
            lost(CODEC_DECODE_KILLED_FROM_OUTSIDE,
                 "the decoder was killed from outside on this file (" + endOfProcess(status, memoryBytes) + ")");
        else
            lost(CODEC_DECODE_STOPPED_DECODER, stoppedOnThisFile(endOfProcess(status, memoryBytes)));
    };
    // Before the request is written: what a test does to the process comes before any answer.
    if (observer)
        observer(process->pid);
    if (!sendMessage(process->socket.get(), sent, payload, bytes)) {
        ended(process->collect());
        giveBack(nullptr);
        return outcome;
    }

    auto deadline = std::chrono::steady_clock::now() + limits.time;
    bool timedOut = false;
    const auto mayWait = [&](int socket) {
        for (;;) {
            // A cancelled request is told so through the cancel word; the process has a moment
            // to end the decode and answer, and is kept.
            if (!cancelSent && stop()) {
                cancelSent = true;
                process->cancel->store(1);
                deadline = std::min(deadline, std::chrono::steady_clock::now() + kCancelGrace);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                timedOut = !cancelSent;
                return false;
            }
            pollfd watched { socket, POLLIN, 0 };
            const int ready = ::poll(&watched, 1, int(std::min<std::int64_t>(left.count(), cancelSent ? 1000 : 20)));
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR)
                return true; // the read tells what happened
        }
    };
    const ReceiveStatus status = receiveMessage(process->socket.get(), outcome.answer, mayWait);
    switch (status) {
    case ReceiveStatus::Received:
        process->lastToken = header.token;
        giveBack(std::move(process));
        if (cancelSent)
            lost(CODEC_DECODE_CANCELLED, "cancelled");
        return outcome;
    case ReceiveStatus::Abandoned:
        process->kill();
        if (timedOut) {
            const auto seconds = double(limits.time.count()) / 1000.0;
            char text[32];
            std::snprintf(text, sizeof text, "%g", seconds);
            lost(CODEC_DECODE_STOPPED_DECODER, stoppedOnThisFile(std::string("time limit of ") + text + " s"));
        } else {
            lost(CODEC_DECODE_CANCELLED, "cancelled");
        }
        break;
    case ReceiveStatus::Damaged:
        process->kill();
        lost(CODEC_DECODE_STOPPED_DECODER, stoppedOnThisFile("damaged answer"));
        break;
    case ReceiveStatus::Closed:
        ended(process->collect());
        break;
    }
    giveBack(nullptr);
    return outcome;
}

// ---- decoder -----------------------------------------------------------------------------------

namespace {

std::atomic<std::uint64_t> gNextToken { 1 };

// The descriptor a decoder process reads the bytes from: the host's sealed memory file of a
// file's bytes as it is (the bytes pass through no memory of the program), a sealed copy the
// kernel makes of a mapped file (holes stay holes, and no page of the mapping is read), or a
// sealed copy of bytes held in memory. Invalid with errno set on failure.
FileDescriptor handedBytes(const EncodedData& data)
{
    constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    const int seals = data.sealedFile >= 0 ? ::fcntl(data.sealedFile, F_GET_SEALS) : -1;
    struct stat status {};
    if (seals >= 0 && (seals & kSeals) == kSeals && ::fstat(data.sealedFile, &status) == 0
        && std::uint64_t(status.st_size) == data.size)
        return FileDescriptor(::fcntl(data.sealedFile, F_DUPFD_CLOEXEC, 0));
    // The picture as far as its structure reaches: not what follows it in the file.
    const auto needed = [&data](const StructureSource& bytes) {
        return std::size_t(std::min<std::uint64_t>(data.size, pictureExtent(bytes).value_or(data.size)));
    };
    if (data.mappedFile >= 0) {
        const std::shared_ptr<const SealedFileCopy> copy
            = SealedFileCopy::copyOf(data.mappedFile, needed(StructureSource(data.mappedFile, data.size)));
        return copy ? FileDescriptor(::fcntl(copy->descriptor(), F_DUPFD_CLOEXEC, 0)) : FileDescriptor();
    }
    return sealedMemoryFile("vistel-encoded", data.bytes, needed(StructureSource(data.bytes, data.size)));
}

std::optional<Value> answerDictionary(const Message& answer)
{
    if (answer.payload.empty())
        return Value::dictionary();
    return Value::fromXmlPropertyList(answer.payload);
}

class IsolatedDecoder final : public ImageDecoder {
public:
    IsolatedDecoder(EncodedData data, std::shared_ptr<FileDescriptor> bytes, std::uint64_t token, CodecName codec,
        const Value& opened)
        : ImageDecoder(std::move(data)), bytes_(std::move(bytes)), token_(token), codec_(codec)
    {
        type_ = opened["Type"].toString();
        pageCount_ = std::size_t(std::max<std::int64_t>(0, opened["PageCount"].toInt64()));
        imageProperties_ = opened["ImageProperties"];
        if (opened.contains("FirstPage"))
            firstPage_ = pageFromDictionary(opened["FirstPage"]);
    }
    // The decoder process that holds the bytes lets them go.
    ~IsolatedDecoder() override { DecoderProcessPool::shared().release(token_); }

    std::string typeIdentifier() const override { return type_; }
    std::size_t pageCount() const override { return pageCount_; }
    Value imageProperties() const override { return imageProperties_.isDictionary() ? imageProperties_ : ImageDecoder::imageProperties(); }

    std::optional<PageDescription> page(std::size_t index) override
    {
        if (index == 0)
            return firstPage_;
        if (index >= pageCount_)
            return std::nullopt;
        DecoderProcessPool::Outcome outcome = DecoderProcessPool::shared().request(header(Operation::Page, index), {}, bytes_->get());
        if (outcome.kind != CODEC_DECODE_DECODED || outcome.answer.header.kind != kAnswerSucceeded)
            return std::nullopt;
        const std::optional<Value> answer = answerDictionary(outcome.answer);
        return answer ? pageFromDictionary(*answer) : std::nullopt;
    }

    DecodeResult decode(std::size_t index, const DecodeOptions& options) override
    {
        MessageHeader request = header(Operation::Decode, index);
        request.mode = std::uint32_t(options.mode);
        request.maxPixelSize = options.maxPixelSize;
        request.threads = options.threads;
        DecoderProcessPool::Outcome outcome = DecoderProcessPool::shared().request(request, {}, bytes_->get(), options.cancelled);
        if (outcome.kind != CODEC_DECODE_DECODED)
            return DecodeResult::failure(outcome.failure, outcome.kind);
        const std::optional<Value> answer = answerDictionary(outcome.answer);
        if (!answer)
            return DecodeResult::failure("unreadable answer of the decoder");
        DecodeResult result;
        result.error = (*answer)["Error"].toString();
        result.partial = (*answer)["Partial"].toBool();
        if (outcome.answer.header.kind == kAnswerSucceeded) {
            result.image = imageFromLayout((*answer)["Layout"], outcome.answer.descriptor.get());
            if (!result.image)
                return DecodeResult::failure("unusable picture from the decoder");
        } else if (result.error.empty()) {
            result.error = "decoding failed";
        }
        return result;
    }

private:
    MessageHeader header(Operation operation, std::size_t page) const
    {
        MessageHeader h;
        h.kind = std::uint32_t(operation);
        h.codec = std::uint32_t(codec_);
        h.page = std::uint32_t(std::min<std::size_t>(page, UINT32_MAX));
        h.token = token_;
        return h;
    }

    std::shared_ptr<FileDescriptor> bytes_;
    std::uint64_t token_;
    CodecName codec_;
    std::string type_;
    std::size_t pageCount_ = 0;
    Value imageProperties_;
    std::optional<PageDescription> firstPage_;
};

} // namespace

IsolatedCodec::IsolatedCodec(std::unique_ptr<ImageCodec> inner, CodecName name, std::string helperFolder)
    : inner_(std::move(inner)), name_(name)
{
    if (!helperFolder.empty())
        DecoderProcessPool::shared().setHelperPath(joinPath(helperFolder, kHelperName), true);
}

const std::vector<CodecFormat>& IsolatedCodec::formats() const { return inner_->formats(); }

std::unique_ptr<ImageDecoder> IsolatedCodec::openData(EncodedData data, std::string& failure, CodecDecodeKind& kind) const
{
    if (!data.bytes || !inner_->recognises(data.bytes, data.size))
        return nullptr;
    auto bytes = std::make_shared<FileDescriptor>(handedBytes(data));
    if (!*bytes) {
        failure = std::string("cannot hand the file to the decoder: ") + std::strerror(errno);
        return nullptr;
    }
    MessageHeader request;
    request.kind = std::uint32_t(Operation::Open);
    request.codec = std::uint32_t(name_);
    request.token = gNextToken.fetch_add(1);
    DecoderProcessPool::Outcome outcome = DecoderProcessPool::shared().request(request, {}, bytes->get());
    // Where no decoder comes of it, the process that answered lets the bytes go.
    const auto refused = [&request, &failure](std::string why) -> std::unique_ptr<ImageDecoder> {
        DecoderProcessPool::shared().release(request.token);
        failure = std::move(why);
        return nullptr;
    };
    if (outcome.kind != CODEC_DECODE_DECODED) {
        kind = outcome.kind;
        return refused(outcome.failure);
    }
    const std::optional<Value> answer = answerDictionary(outcome.answer);
    if (!answer)
        return refused("unreadable answer of the decoder");
    if (outcome.answer.header.kind != kAnswerSucceeded)
        return refused((*answer)["Failure"].toString());
    return std::make_unique<IsolatedDecoder>(std::move(data), std::move(bytes), request.token, name_, *answer);
}

std::string folderOfLoadedCode(const void* address)
{
    Dl_info info {};
    if (::dladdr(address, &info) == 0 || !info.dli_fname)
        return {};
    return parentFolderPath(absolutePath(info.dli_fname));
}

} // namespace vistel::codec
