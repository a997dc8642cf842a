/*
 * Frames messages on the socket between this program and its decoder processes, and builds the
 * sealed memory files that carry bytes and pixels between them. Each message is a fixed
 * MessageHeader, then its payload. One file descriptor may travel with the header's first bytes
 * through SCM_RIGHTS. receiveMessage checks the header's kind and payload size before it allocates
 * room for the payload. An image crosses as a layout dictionary from imageLayout plus a sealed
 * file from pixelsFile, and imageFromLayout maps it back read-only after checking its size and
 * seals. pageDictionary and pageFromDictionary carry page descriptions the same way.
 */
#include "DecoderChannel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vistel::codec::isolation {

namespace {

// Keeps sending until every byte is gone and retries on EINTR. MSG_NOSIGNAL makes a closed peer
// report an error instead of raising SIGPIPE. A zero-byte send counts as failure.
bool writeAll(int socket, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(socket, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= std::size_t(n);
    }
    return true;
}

// Every header kind that arrives from the other process must be one of these operations or
// answers.
bool known(std::uint32_t kind)
{
    switch (kind) {
    case std::uint32_t(Operation::Open):
    case std::uint32_t(Operation::Page):
    case std::uint32_t(Operation::Decode):
    case std::uint32_t(Operation::Release):
    case std::uint32_t(Operation::ProbeSandbox):
    case std::uint32_t(Operation::Allocate):
    case std::uint32_t(Operation::AwaitCancel):
    case kAnswerSucceeded:
    case kAnswerFailed:
        return true;
    default:
        return false;
    }
}

// Reads exactly `size` bytes; the first read also takes a passed descriptor.
ReceiveStatus readExactly(int socket, char* bytes, std::size_t size, FileDescriptor* descriptor,
    const std::function<bool(int)>& mayWait)
{
    // With `mayWait`, each read first asks it whether to go on, and false gives Abandoned. The
    // read is then non-blocking, and EAGAIN loops back to `mayWait`. Without `mayWait`, each read
    // blocks.
    while (size > 0) {
        if (mayWait && !mayWait(socket))
            return ReceiveStatus::Abandoned;
        iovec part { bytes, size };
        msghdr message {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        // The control buffer has room for exactly one descriptor.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        if (descriptor) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
        }
        // MSG_CMSG_CLOEXEC sets close-on-exec on any descriptor received, so it is not inherited
        // across exec.
        const ssize_t n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | (mayWait ? MSG_DONTWAIT : 0));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return ReceiveStatus::Closed;
        // The peer closed before all `size` bytes arrived, for example partway through a header.
        if (n == 0)
            return ReceiveStatus::Closed;
        if (descriptor) {
            // Each SCM_RIGHTS entry large enough to hold an int is taken, and a later entry
            // replaces an earlier one in `*descriptor`.
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
                    int fd = -1;
                    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
                    *descriptor = FileDescriptor(fd);
                }
            }
            // MSG_CTRUNC means the control data did not fit, for example when more descriptors
            // were sent than the buffer holds. The message is then reported as Damaged.
            if (message.msg_flags & MSG_CTRUNC)
                return ReceiveStatus::Damaged;
            // After the first read, later reads pass no control buffer.
            descriptor = nullptr; // only the header carries one
        }
        bytes += n;
        size -= std::size_t(n);
    }
    return ReceiveStatus::Received;
}

} // namespace

// The header's payload size is always overwritten with the real payload length.
bool sendMessage(int socket, const MessageHeader& header, std::string_view payload, int descriptor)
{
    MessageHeader sent = header;
    sent.payloadSize = payload.size();
    iovec part { &sent, sizeof sent };
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] {};
    if (descriptor >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &descriptor, sizeof descriptor);
    }
    ssize_t n;
    do
        n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    // Nothing at all was sent, so the peer has seen no part of the header.
    if (n <= 0)
        return false;
    // The header is tiny: a short send leaves only its rest, sent without the descriptor.
    if (std::size_t(n) < sizeof sent && !writeAll(socket, reinterpret_cast<const char*>(&sent) + n, sizeof sent - std::size_t(n)))
        return false;
    return writeAll(socket, payload.data(), payload.size());
}

// The message is reset first, so an early return leaves no stale descriptor or payload. The
// payload is allocated only after its size passes the kMaxPayload check.
ReceiveStatus receiveMessage(int socket, Message& message, const std::function<bool(int)>& mayWait)
{
    message = Message {};
    if (const ReceiveStatus s = readExactly(socket, reinterpret_cast<char*>(&message.header), sizeof message.header,
            &message.descriptor, mayWait);
        s != ReceiveStatus::Received)
        return s;
    if (!known(message.header.kind) || message.header.payloadSize > kMaxPayload)
        return ReceiveStatus::Damaged;
    // For a zero-size payload, readExactly reads nothing and returns Received.
    message.payload.resize(std::size_t(message.header.payloadSize));
    return readExactly(socket, message.payload.data(), message.payload.size(), nullptr, mayWait);
}

// Copies the bytes into a close-on-exec memory file, then seals it against shrinking, growing,
// writing and further sealing. Any failure returns an empty descriptor.
FileDescriptor sealedMemoryFile(const char* name, const std::uint8_t* bytes, std::size_t size)
{
    FileDescriptor file(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file)
        return {};
    // Written, not mapped: the kernel fills the pages without a fault for each.
    for (std::size_t done = 0; done < size;) {
        // Each write is at most 1 GiB (1 << 30 bytes), so a 3 GiB buffer takes at least three
        // writes.
        const ssize_t n = ::write(file.get(), bytes + done, std::min<std::size_t>(size - done, 1u << 30));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        done += std::size_t(n);
    }
    if (::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return {};
    return file;
}

// The file holds byteSize() bytes starting at the address of row 0.
FileDescriptor pixelsFile(const PlatformImage& image)
{
    return sealedMemoryFile("vistel-pixels", image.rowAddress(0), image.byteSize());
}

// All sizes become unsigned numbers. Without a colour space, the model is given as RGB. An ICC
// profile is added only when the space has one.
Value imageLayout(const PlatformImage& image)
{
    const Ref<PlatformColorSpace>& space = image.colorSpace();
    Value layout = Value::dictionary({
        { "Width", static_cast<unsigned long long>(image.width()) },
        { "Height", static_cast<unsigned long long>(image.height()) },
        { "BitsPerComponent", static_cast<unsigned long long>(image.bitsPerComponent()) },
        { "BitsPerPixel", static_cast<unsigned long long>(image.bitsPerPixel()) },
        { "BytesPerRow", static_cast<unsigned long long>(image.bytesPerRow()) },
        { "BitmapInfo", static_cast<unsigned long long>(image.bitmapInfo()) },
        { "Model", static_cast<long long>(space ? int(space->model()) : int(PlatformColorSpace::Model::RGB)) },
    });
    if (space && space->hasICCProfile())
        layout.set("ICCProfile", Value(space->iccProfile()));
    return layout;
}

Ref<PlatformImage> imageFromLayout(const Value& layout, int pixelsDescriptor)
{
    // A missing or negative value reads as 0, which the checks below then reject for the width,
    // height and row length.
    const auto number = [&layout](const char* key) { return std::uint64_t(std::max<std::int64_t>(0, layout[key].toInt64())); };
    const std::uint64_t width = number("Width"), height = number("Height"), bytesPerRow = number("BytesPerRow");
    // The division test ensures bytesPerRow × height fits in 64 bits before it is computed. For
    // example, 4000 bytes per row × 1000 rows needs a file of at least 4,000,000 bytes.
    if (pixelsDescriptor < 0 || width == 0 || height == 0 || !acceptableSize(width, height)
        || bytesPerRow > std::numeric_limits<std::uint64_t>::max() / height)
        return nullptr;
    // Sealed, so that the pages mapped below can neither change nor go away.
    constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_WRITE;
    struct stat status {};
    const std::uint64_t size = bytesPerRow * height;
    if (::fstat(pixelsDescriptor, &status) != 0 || std::uint64_t(status.st_size) < size
        || (::fcntl(pixelsDescriptor, F_GET_SEALS) & kSeals) != kSeals)
        return nullptr;
    Ref<PlatformColorSpace> space;
    // An embedded profile takes precedence. If it is absent or cannot be built, the numeric model
    // chooses a device space, with RGB for any unlisted value.
    if (layout["ICCProfile"].isData())
        space = PlatformColorSpace::createWithICCProfile(layout["ICCProfile"].asData());
    if (!space) {
        switch (PlatformColorSpace::Model(layout["Model"].toInt64())) {
        case PlatformColorSpace::Model::Monochrome:
            space = PlatformColorSpace::createDeviceGray();
            break;
        case PlatformColorSpace::Model::CMYK:
            space = PlatformColorSpace::createDeviceCMYK();
            break;
        case PlatformColorSpace::Model::Lab:
            space = PlatformColorSpace::createLab();
            break;
        default:
            space = PlatformColorSpace::createDeviceRGB();
        }
    }
    // The mapping is read-only and shared, and MAP_POPULATE faults the pages in during the mmap
    // call.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, pixelsDescriptor, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    // The mapping is unmapped when the last holder of the image's buffer lets it go.
    std::shared_ptr<const void> owner(mapped, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
    return PlatformImage::createWithBuffer(width, height, number("BitsPerComponent"), number("BitsPerPixel"), bytesPerRow,
        std::uint32_t(number("BitmapInfo")), std::move(space), std::move(owner), static_cast<const std::uint8_t*>(mapped),
        size);
}

// A page whose properties are not a dictionary is sent with an empty one.
Value pageDictionary(const PageDescription& page)
{
    return Value::dictionary({
        { "Width", page.width },
        { "Height", page.height },
        { "BitsPerSample", page.bitsPerSample },
        { "DPIWidth", page.dpiWidth },
        { "DPIHeight", page.dpiHeight },
        { "Properties", page.properties.isDictionary() ? page.properties : Value::dictionary() },
    });
}

// Anything that is not a dictionary yields no page. Each side and the bit depth are clamped to 0 …
// 4294967295, so −5 becomes 0 and 5000000000 becomes 4294967295. The DPI values are taken as they
// are.
std::optional<PageDescription> pageFromDictionary(const Value& dictionary)
{
    if (!dictionary.isDictionary())
        return std::nullopt;
    const auto side = [&dictionary](const char* key) {
        return std::uint32_t(std::clamp<std::int64_t>(dictionary[key].toInt64(), 0, std::numeric_limits<std::uint32_t>::max()));
    };
    PageDescription page;
    page.width = side("Width");
    page.height = side("Height");
    page.bitsPerSample = side("BitsPerSample");
    page.dpiWidth = dictionary["DPIWidth"].toDouble();
    page.dpiHeight = dictionary["DPIHeight"].toDouble();
    page.properties = dictionary["Properties"];
    return page;
}

} // namespace vistel::codec::isolation
