#pragma once
// The conversation between the program and a decoder process (IsolatedCodec.h): one stream
// socket, on which each message is a fixed header, `payloadSize` bytes of payload and at most
// one file descriptor (passed with the header).
//
// A request names the codec, the operation and its numbers; it carries the encoded bytes as a
// sealed memfd. An answer carries an XML property list (the failure text, the page description
// with its property dictionary, the decoded picture's layout) and, for a decoded picture, a
// memfd holding its pixels.
//
// Both ends check what they read: a header with an unknown kind or a payload above
// kMaxPayload ends the conversation.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ImageCodec.h"
#include "Platform/FolderListing.h"
#include "Platform/Value.h"

namespace vistel::codec::isolation {

enum class Operation : std::uint32_t {
    Open = 1,   // is this the codec's format: the answer holds the type, page count and picture properties
    Page = 2,   // a page description
    Decode = 3, // a decode: the answer holds the layout and a memfd with the pixels
    Release = 4, // the program's decoder of the bytes named by `token` has ended: their decoder and bytes go; no answer
    // Test requests, served only by a decoder process started with kTestRequestsArgument.
    ProbeSandbox = 100, // payload: a folder; the answer tells what opening a file there and sockets gave
    Allocate = 101,     // `page` MiB are allocated and touched
    AwaitCancel = 102,  // answers once the request is cancelled (or after 10 s)
};

// The codecs a decoder process serves (DecoderCodecs.h): RAW, HEIF and JPEG 2000, whose every
// decode goes there, and the codecs of the program, for a decode apart from the program.
enum class CodecName : std::uint32_t { RAW = 1, HEIF = 2, JPEG2000 = 3, JPEG = 4, PNG = 5, TIFF = 6, WebP = 7, GIF = 8, BMP = 9 };

inline constexpr std::uint32_t kAnswerSucceeded = 0x100;
inline constexpr std::uint32_t kAnswerFailed = 0x101;
inline constexpr std::uint64_t kMaxPayload = 64u << 20;
inline constexpr const char* kTestRequestsArgument = "--test-requests";
// The argument that sets the memory limit of a thumbnail request, and the one of every other.
inline constexpr const char* kThumbnailMemoryLimitArgument = "--thumbnail-memory-limit=";
inline constexpr const char* kMemoryLimitArgument = "--memory-limit=";
// The decoder process's exit status when memory ran out (its memory limit).
inline constexpr int kOutOfMemoryExitStatus = 86;

struct MessageHeader {
    std::uint32_t kind = 0; // an Operation in a request, kAnswerSucceeded / kAnswerFailed in an answer
    std::uint32_t codec = 0;
    std::uint32_t page = 0;
    std::uint32_t mode = 0;
    std::uint32_t maxPixelSize = 0;
    std::uint32_t threads = 0;        // a decode's DecodeOptions::threads
    std::uint64_t token = 0;          // names the encoded bytes while their decoder lives
    std::uint64_t maxImagePixels = 0; // the pixel limit the program decodes with
    std::uint64_t payloadSize = 0;
};

struct Message {
    MessageHeader header;
    std::string payload;
    FileDescriptor descriptor; // absent when not passed
};

// A request for a thumbnail (the embedded one, or the picture reduced to a thumbnail's size): a
// decode of mode EmbeddedThumbnail or Thumbnail, or the test request Allocate with one of them.
// It runs under the thumbnail memory limit, every other request under the process's own.
inline bool isThumbnailRequest(const MessageHeader& header)
{
    const auto operation = Operation(header.kind);
    const auto mode = DecodeMode(header.mode);
    return (operation == Operation::Decode || operation == Operation::Allocate)
        && (mode == DecodeMode::EmbeddedThumbnail || mode == DecodeMode::Thumbnail);
}

// Descriptor 3 of a decoder process is its end of the socket; descriptor 4 a memfd of one page
// whose first word the program sets while a request is cancelled: decoders poll it between rows
// (DecodeOptions::cancelled), so that a cancelled decode ends early and its process is kept.
inline constexpr int kSocketDescriptor = 3;
inline constexpr int kCancelDescriptor = 4;
inline constexpr std::size_t kCancelFileSize = 4096;

// Sends one message; false when the peer has gone (no SIGPIPE is raised).
bool sendMessage(int socket, const MessageHeader& header, std::string_view payload, int descriptor = -1);

// Why receiving stopped.
enum class ReceiveStatus { Received, Closed, Damaged, Abandoned };

// Receives one message. `mayWait`, when given, is called before each wait for more bytes with
// the socket; it waits until the socket is readable and answers false to give up (time limit,
// cancelled), which answers Abandoned. Without it the call blocks.
ReceiveStatus receiveMessage(int socket, Message& message, const std::function<bool(int)>& mayWait = {});

// A sealed memfd holding `size` bytes (no write, grow or shrink once sealed); empty on failure.
FileDescriptor sealedMemoryFile(const char* name, const std::uint8_t* bytes, std::size_t size);

// The pixels of a decoded picture as a memfd and the dictionary describing their layout and
// colour space; and the picture again from both (the pixels mapped, not copied). Null for a
// description that does not fit the memfd's size.
FileDescriptor pixelsFile(const PlatformImage& image);
Value imageLayout(const PlatformImage& image);
Ref<PlatformImage> imageFromLayout(const Value& layout, int pixelsDescriptor);

// A page description as a dictionary and back.
Value pageDictionary(const PageDescription& page);
std::optional<PageDescription> pageFromDictionary(const Value& dictionary);

} // namespace vistel::codec::isolation
