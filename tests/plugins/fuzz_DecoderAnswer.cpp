// Fuzzes the program's reading of a decoder process's answers (DecoderChannel.h): a process that a
// file took over may write anything on its socket. The input is what it writes: a message header,
// its payload (a property list), and after them the bytes of the memory file passed with the
// header, sealed as a decoder process seals its pixels (unsealed when bit 1 of the header's
// `threads` word, which answers do not use, is set; not passed when bit 0 is). The answer is
// read as the program reads each answer (open: type, pages, first page; page; decode: layout
// and pixels), and a picture made from it is drawn. Whatever is accepted must lie within a
// sealed memory file: each row's last byte is read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QtGui/QImage>

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DecoderChannel.h"

using namespace vistel;
using namespace vistel::codec;
using namespace vistel::codec::isolation;

namespace {

constexpr std::uint32_t kNoFile = 1, kUnsealed = 2;

// A memory file holding the bytes that the decoder process could still change.
FileDescriptor unsealedMemoryFile(const std::uint8_t* bytes, std::size_t size)
{
    FileDescriptor file(::memfd_create("fuzz-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file || ::write(file.get(), bytes, size) != ssize_t(size))
        return {};
    return file;
}

void readPage(const Value& dictionary)
{
    const std::optional<PageDescription> page = pageFromDictionary(dictionary);
    if (page && !dictionary.isDictionary())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        // Answers may claim any size: keep the pictures small enough for the fuzzer's memory limit.
        setMaxImagePixels(1u << 22);
        return true;
    }();
    (void)ready;
    // More than a socket's buffer would need a writer thread; the rest of the stream is unread anyway.
    if (size > (64u << 10))
        return 0;
    MessageHeader header {};
    std::memcpy(&header, data, std::min(size, sizeof header));
    const std::size_t messageSize =
        std::min<std::uint64_t>(size, sizeof header + std::min<std::uint64_t>(header.payloadSize, size));
    const std::uint8_t* pixels = data + messageSize;
    const std::size_t pixelsSize = size - messageSize;

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        std::abort();
    FileDescriptor program(ends[0]);
    {
        FileDescriptor decoder(ends[1]);
        FileDescriptor file;
        if ((header.threads & kNoFile) == 0) {
            file = (header.threads & kUnsealed) ? unsealedMemoryFile(pixels, pixelsSize)
                                                 : sealedMemoryFile("fuzz-pixels", pixels, pixelsSize);
            if (!file)
                std::abort();
        }
        // The header as sent (with the descriptor), then the rest of the message as raw bytes.
        const std::size_t first = std::min(messageSize, sizeof header);
        iovec part { const_cast<std::uint8_t*>(data), first };
        msghdr message {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] {};
        if (file) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            const int fd = file.get();
            std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        }
        if (first > 0 && ::sendmsg(decoder.get(), &message, MSG_NOSIGNAL) != ssize_t(first))
            std::abort();
        if (messageSize > first && ::send(decoder.get(), data + first, messageSize - first, MSG_NOSIGNAL) != ssize_t(messageSize - first))
            std::abort();
    } // the decoder's end closes: a short message ends the read

    Message answer;
    if (receiveMessage(program.get(), answer) != ReceiveStatus::Received)
        return 0;
    if (answer.payload.size() != answer.header.payloadSize)
        std::abort();
    const std::optional<Value> read = answer.payload.empty() ? Value::dictionary() : Value::fromXmlPropertyList(answer.payload);
    if (!read)
        return 0;
    const Value& dictionary = *read;
    // An open answer, a page answer, a decode answer: the program reads whichever it asked for.
    (void)dictionary["Type"].toString();
    (void)dictionary["PageCount"].toInt64();
    (void)dictionary["Failure"].toString();
    (void)dictionary["Error"].toString();
    (void)dictionary["Partial"].toBool();
    readPage(dictionary["FirstPage"]);
    readPage(dictionary);
    const Ref<PlatformImage> image = imageFromLayout(dictionary["Layout"], answer.descriptor.get());
    if (!image)
        return 0;
    if ((answer.header.threads & (kNoFile | kUnsealed)) != 0 || image->byteSize() > pixelsSize)
        std::abort();
    std::uint8_t sum = 0;
    for (std::size_t y = 0; y < image->height(); ++y)
        sum ^= image->rowAddress(y)[image->bytesPerRow() - 1];
    volatile std::uint8_t sink = sum;
    (void)sink;
    const QImage drawn = image->toQImage();
    if (!drawn.isNull() && (std::size_t(drawn.width()) != image->width() || std::size_t(drawn.height()) != image->height()))
        std::abort();
    return 0;
}
