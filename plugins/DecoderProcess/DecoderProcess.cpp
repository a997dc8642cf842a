// vistel-decoder: the decoder process of the isolated codecs (CodecKit/IsolatedCodec.h), and of
// the program's other codecs for a decode apart from the program (CodecKit/DecoderCodecs.h).
//
// Started by the program with its end of a stream socket as descriptor 3 and its cancel word
// as descriptor 4 (DecoderChannel.h). It closes every other descriptor, limits the memory it
// may allocate beyond what it holds once started, forbids itself sockets, programs and any
// opening of files for writing (seccomp), then answers one request at a time until the socket
// closes, a thumbnail request under a lower memory limit than the others. It keeps the decoder
// of the last bytes it opened until the program lets go of them (a release request, which has
// no answer): an idle process maps no file.
// It ends without the usual exit work (leak checks, static destructors): its answers are all
// that matters.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DecoderChannel.h"
#include "DecoderCodecs.h"
#include "Platform/FilePaths.h"
#include "Platform/Imaging/ImagePropertyMapping.h"
#include "Platform/ProcessorCount.h"

using namespace vistel;
using namespace vistel::codec;
using namespace vistel::codec::isolation;

namespace {

constexpr int kSocket = kSocketDescriptor;

// The program's cancel word for the request being served (DecoderChannel.h).
const std::atomic<std::uint32_t>* gCancel = nullptr;

bool cancelled() { return gCancel && gCancel->load(std::memory_order_relaxed) != 0; }

void mapCancelWord()
{
    void* page = ::mmap(nullptr, kCancelFileSize, PROT_READ, MAP_SHARED, kCancelDescriptor, 0);
    if (page != MAP_FAILED)
        gCancel = static_cast<const std::atomic<std::uint32_t>*>(page);
    ::close(kCancelDescriptor);
}

// The data segment a request may grow to: the process's own limit (what it held when it
// started and `bytes` beyond), and a thumbnail's (what it holds when the request comes and
// `thumbnailBytes` beyond, within the other). The hard limit stays the process's own, so that
// the soft one can go back up after a thumbnail.
class MemoryLimits {
public:
    MemoryLimits(std::uint64_t bytes, std::uint64_t thumbnailBytes)
        : processLimit_(bytes ? rlim_t(dataSegmentBytes() + bytes) : RLIM_INFINITY), thumbnailBytes_(thumbnailBytes)
    {
        set(processLimit_, processLimit_);
    }
    void applyTo(const MessageHeader& request) const
    {
        const bool thumbnail = thumbnailBytes_ && isThumbnailRequest(request);
        set(thumbnail ? std::min(processLimit_, rlim_t(dataSegmentBytes() + thumbnailBytes_)) : processLimit_, processLimit_);
    }

private:
    static void set(rlim_t soft, rlim_t hard)
    {
        const rlimit data { soft, hard };
        ::setrlimit(RLIMIT_DATA, &data);
    }
    rlim_t processLimit_;
    std::uint64_t thumbnailBytes_;
};

// Denies what a decoder never needs: the network, other programs, and changes to files. A
// denied call fails with EPERM, so a library that tries fails as it would on a read-only system.
bool installSandbox()
{
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        return false;
    const auto deny = [filter](const char* name) {
        const int call = ::seccomp_syscall_resolve_name(name);
        if (call != __NR_SCMP_ERROR)
            ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0);
    };
    for (const char* name : { "socket", "socketpair", "connect", "bind", "listen", "accept", "accept4", "execve",
             "execveat", "fork", "vfork", "ptrace", "process_vm_writev", "creat", "unlink", "unlinkat", "rename",
             "renameat", "renameat2", "mkdir", "mkdirat", "rmdir", "link", "linkat", "symlink", "symlinkat", "chmod",
             "fchmodat", "chown", "lchown", "fchownat", "truncate", "mknod", "mknodat", "setxattr", "lsetxattr",
             "removexattr", "lremovexattr", "utime", "utimes", "utimensat", "futimesat", "mount", "umount2",
             "pivot_root", "chroot", "name_to_handle_at", "open_by_handle_at", "io_uring_setup" })
        deny(name);
    // openat2 hides its flags in memory the filter cannot read: the C library falls back to openat.
    if (const int call = ::seccomp_syscall_resolve_name("openat2"); call != __NR_SCMP_ERROR)
        ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), call, 0);
    // Opening for reading only.
    const auto denyWriting = [filter](const char* name, unsigned flagsArgument) {
        const int call = ::seccomp_syscall_resolve_name(name);
        if (call == __NR_SCMP_ERROR)
            return;
        const auto masked = [&](scmp_datum_t mask, scmp_datum_t value) {
            const scmp_arg_cmp compare { flagsArgument, SCMP_CMP_MASKED_EQ, mask, value };
            ::seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(EPERM), call, 1, &compare);
        };
        masked(O_ACCMODE, O_WRONLY);
        masked(O_ACCMODE, O_RDWR);
        masked(O_CREAT, O_CREAT);
        masked(O_TRUNC, O_TRUNC);
    };
    denyWriting("open", 1);
    denyWriting("openat", 2);
    const bool loaded = ::seccomp_load(filter) == 0;
    ::seccomp_release(filter);
    return loaded;
}

// Starts what the libraries start once and would otherwise start inside the sandbox: the
// OpenMP runtime that libraw uses (LLVM's registers itself in a file in /dev/shm).
void startLibraries()
{
    ImagePropertyMapping::initialize();
    if (auto* threads = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "omp_get_max_threads")))
        threads();
}

// Ends the process when the program's end of the socket closes, even while a decode hangs.
void watchTheProgram()
{
    std::thread([] {
        for (;;) {
            pollfd watched { kSocket, POLLRDHUP, 0 };
            if (::poll(&watched, 1, -1) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                ::_exit(0);
        }
    }).detach();
}

struct MappedBytes {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    ~MappedBytes()
    {
        if (bytes)
            ::munmap(const_cast<std::uint8_t*>(bytes), size);
    }
};

// Maps the pages of `file` that hold data at once (faulting them in one by one costs more than
// the decode of a preview); its holes stay unmapped, so a file that is mostly hole takes no
// memory for what it does not hold.
void populateData(int file, const std::uint8_t* mapped, std::size_t size)
{
    const auto page = std::size_t(::sysconf(_SC_PAGESIZE));
    off_t reached = 0;
    while (std::size_t(reached) < size) {
        off_t start = ::lseek(file, reached, SEEK_DATA);
        off_t end = off_t(size);
        if (start < 0 && errno == ENXIO)
            return;
        if (start < 0)
            start = reached; // holes not told: everything
        else if (const off_t hole = ::lseek(file, start, SEEK_HOLE); hole >= 0)
            end = std::min(hole, off_t(size));
        const std::size_t first = std::size_t(start) / page * page;
        ::madvise(const_cast<std::uint8_t*>(mapped) + first, std::size_t(end) - first, MADV_POPULATE_READ);
        reached = end;
    }
}

class Server {
public:
    explicit Server(bool testRequests) : testRequests_(testRequests) { }

    // Answers one request; false when the answer could not be sent.
    bool serve(Message& request)
    {
        Value answer = Value::dictionary();
        FileDescriptor pixels;
        bool succeeded = false;
        try {
            succeeded = answerRequest(request, answer, pixels);
        } catch (const std::exception& e) {
            answer = Value::dictionary({ { "Failure", std::string(e.what()) }, { "Error", std::string(e.what()) } });
        } catch (...) {
            answer = Value::dictionary({ { "Failure", "decoding failed" }, { "Error", "decoding failed" } });
        }
        std::optional<std::string> payload = answer.toXmlPropertyList();
        if (!payload) {
            // Something in the file's properties a property list cannot hold: answer without them.
            answer.remove("ImageProperties");
            if (answer.contains("FirstPage")) {
                Value first = answer["FirstPage"];
                first.set("Properties", Value::dictionary());
                answer.set("FirstPage", first);
            }
            payload = answer.toXmlPropertyList();
        }
        MessageHeader header;
        header.kind = succeeded && payload ? kAnswerSucceeded : kAnswerFailed;
        return sendMessage(kSocket, header, payload ? *payload : std::string(), pixels ? pixels.get() : -1);
    }

    // The program's decoder of the bytes named `token` has ended: their decoder goes, and with
    // it the mapping of the bytes (the last reference to them, once the program's are gone).
    void release(std::uint64_t token)
    {
        if (token == 0 || token != token_)
            return;
        decoder_.reset();
        token_ = 0;
    }

private:
    bool answerRequest(Message& request, Value& answer, FileDescriptor& pixels)
    {
        const MessageHeader& h = request.header;
        switch (Operation(h.kind)) {
        case Operation::ProbeSandbox:
            return testRequests_ && probeSandbox(request.payload, answer);
        case Operation::Allocate:
            if (!testRequests_)
                return false;
            allocate(h.page);
            return true;
        case Operation::AwaitCancel:
            for (int i = 0; testRequests_ && i < 10000 && !cancelled(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            answer.set("Error", "cancelled");
            return false;
        default:
            break;
        }
        if (h.maxImagePixels)
            setMaxImagePixels(h.maxImagePixels);
        const ImageCodec* codec = isolation::codecNamed(CodecName(h.codec));
        if (!codec) {
            answer.set("Failure", "unknown codec");
            return false;
        }
        std::string failure;
        if (Operation(h.kind) == Operation::Open || h.token != token_ || h.codec != codec_ || !decoder_) {
            decoder_.reset();
            token_ = 0;
            decoder_ = openBytes(*codec, request.descriptor, failure);
            if (!decoder_) {
                answer.set("Failure", failure);
                answer.set("Error", failure.empty() ? "not a picture of this format" : failure);
                return false;
            }
            token_ = h.token;
            codec_ = h.codec;
        }
        switch (Operation(h.kind)) {
        case Operation::Open: {
            answer.set("Type", decoder_->typeIdentifier());
            answer.set("PageCount", static_cast<unsigned long long>(decoder_->pageCount()));
            answer.set("ImageProperties", decoder_->imageProperties());
            if (const auto first = decoder_->page(0))
                answer.set("FirstPage", pageDictionary(*first));
            return true;
        }
        case Operation::Page: {
            const auto page = decoder_->page(h.page);
            if (page)
                answer = pageDictionary(*page);
            return page.has_value();
        }
        case Operation::Decode: {
            DecodeOptions options;
            switch (DecodeMode(h.mode)) {
            case DecodeMode::EmbeddedThumbnail:
            case DecodeMode::Full:
            case DecodeMode::Thumbnail:
            case DecodeMode::ReducedImage:
                options.mode = DecodeMode(h.mode);
                break;
            default:
                answer.set("Error", "unknown decode mode");
                return false;
            }
            options.maxPixelSize = h.maxPixelSize;
            options.threads = std::clamp(h.threads, 1u, usableProcessorCount());
            options.cancelled = &cancelled;
            DecodeResult result = decoder_->decode(h.page, options);
            answer.set("Error", result.error);
            answer.set("Partial", result.partial);
            if (!result.image)
                return false;
            pixels = pixelsFile(*result.image);
            if (!pixels) {
                answer.set("Error", std::string("no memory file for the pixels: ") + std::strerror(errno));
                return false;
            }
            answer.set("Layout", imageLayout(*result.image));
            return true;
        }
        default:
            answer.set("Failure", "unknown request");
            return false;
        }
    }

    std::unique_ptr<ImageDecoder> openBytes(const ImageCodec& codec, const FileDescriptor& file, std::string& failure)
    {
        struct stat status {};
        if (!file || ::fstat(file.get(), &status) != 0 || status.st_size <= 0) {
            failure = "no bytes to decode";
            return nullptr;
        }
        auto mapped = std::make_shared<MappedBytes>();
        void* address = ::mmap(nullptr, std::size_t(status.st_size), PROT_READ, MAP_SHARED, file.get(), 0);
        if (address == MAP_FAILED) {
            failure = std::string("cannot map the file: ") + std::strerror(errno);
            return nullptr;
        }
        mapped->bytes = static_cast<const std::uint8_t*>(address);
        mapped->size = std::size_t(status.st_size);
        populateData(file.get(), mapped->bytes, mapped->size);
        EncodedData data { mapped->bytes, mapped->size, mapped };
        return codec.open(std::move(data), &failure);
    }

    // What the sandbox lets a decoder do: errno of each attempt, 0 when it was allowed.
    static bool probeSandbox(const std::string& folder, Value& answer)
    {
        const auto attempt = [](int fd) {
            const int error = fd < 0 ? errno : 0;
            if (fd >= 0)
                ::close(fd);
            return error;
        };
        answer.set("OpenForWriting", attempt(::open(joinPath(folder, "written").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)));
        answer.set("OpenForReadingAndWriting", attempt(::open(joinPath(folder, "readable").c_str(), O_RDWR | O_CLOEXEC)));
        answer.set("OpenForReading", attempt(::open(joinPath(folder, "readable").c_str(), O_RDONLY | O_CLOEXEC)));
        answer.set("InternetSocket", attempt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)));
        answer.set("LocalSocket", attempt(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)));
        return true;
    }

    static void allocate(std::uint32_t mebibytes)
    {
        auto* block = new std::uint8_t[std::size_t(mebibytes) << 20];
        std::memset(block, 1, std::size_t(mebibytes) << 20);
        volatile std::uint8_t sink = block[(std::size_t(mebibytes) << 20) / 2];
        (void)sink;
        delete[] block;
    }

    bool testRequests_;
    std::unique_ptr<ImageDecoder> decoder_;
    std::uint64_t token_ = 0;
    std::uint32_t codec_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    ::close_range(kCancelDescriptor + 1, ~0u, 0);
    mapCancelWord();
    std::uint64_t memoryLimit = 0, thumbnailMemoryLimit = 0;
    bool testRequests = false;
    const auto numberAfter = [](const std::string& argument, std::string_view name) -> std::optional<std::uint64_t> {
        if (argument.rfind(name, 0) != 0)
            return std::nullopt;
        return std::strtoull(argument.c_str() + name.size(), nullptr, 10);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (const auto bytes = numberAfter(argument, kMemoryLimitArgument))
            memoryLimit = *bytes;
        else if (const auto bytes = numberAfter(argument, kThumbnailMemoryLimitArgument))
            thumbnailMemoryLimit = *bytes;
        else if (argument == kTestRequestsArgument)
            testRequests = true;
    }
    struct stat socketStatus {};
    if (::fstat(kSocket, &socketStatus) != 0 || !S_ISSOCK(socketStatus.st_mode)) {
        std::fprintf(stderr, "vistel-decoder: started by the program only\n");
        return 2;
    }
    startLibraries();
    // The heap stays with the process between requests (up to 64 MiB free at its top): the
    // libraries' buffers of one picture would otherwise be returned and faulted in again for the
    // next, which costs more than the decode of a preview.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // Memory that runs out ends the process with its own status; the program sees the cause.
    std::set_new_handler([] { ::_exit(kOutOfMemoryExitStatus); });
    const MemoryLimits limits(memoryLimit, thumbnailMemoryLimit);
    if (!installSandbox()) {
        std::fprintf(stderr, "vistel-decoder: the sandbox could not be set up: %s\n", std::strerror(errno));
        ::_exit(3);
    }
    watchTheProgram();
    Server server(testRequests);
    for (;;) {
        Message request;
        if (receiveMessage(kSocket, request) != ReceiveStatus::Received)
            ::_exit(0);
        if (Operation(request.header.kind) == Operation::Release) {
            server.release(request.header.token);
            continue;
        }
        limits.applyTo(request.header);
        if (!server.serve(request))
            ::_exit(0);
    }
}
