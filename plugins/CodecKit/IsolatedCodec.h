#pragma once
// IsolatedCodec: a codec whose decoders run in decoder processes of ours, for the libraries
// with a record of memory-safety faults (libraw, libheif). A damaged file may crash, hang or
// exhaust the decoder process; the program only sees a file that cannot be decoded.
//
// The wrapper answers the inner codec's format list and its cheap look at the first bytes in
// the program; opening, page descriptions and decodes are requests to a decoder process
// (`vistel-decoder`, beside the plug-ins) that runs the real codec on a sealed memfd copy of the
// bytes and answers the pixels in a memfd. Decoder processes are started on demand, kept and
// reused, shared by every isolated codec of the process: background requests (thumbnails,
// conversions) take at most one per processor the program may use, as many as the decode pool
// has thumbnail workers; interactive ones (DecodeLanes.h: the viewer, picture windows, printing)
// may also take InteractiveDecodeWorkers more, which background requests never take, and the
// main thread's (header reads) one more still, which only it takes: neither waits behind
// thumbnails. Each runs
// under a memory limit (RLIMIT_DATA), without network or write access (seccomp), and must
// answer within a time limit. A decode cancelled through DecodeOptions::cancelled (polled while
// waiting) is told so through a word the process shares, and the process is kept when it
// answers within a second. One that dies, overruns its time or memory, or does not answer a
// cancel is killed and replaced; the request fails as CODEC_DECODE_STOPPED_DECODER, "the decoder
// stopped on this file (...)" (a cancelled one as CODEC_DECODE_CANCELLED). One killed from
// outside is no fault of the file: see DecoderProcessPool::request. Once the program ends its
// decodes (endDecodes()), every request ends as cancelled.
//
// A decoder process keeps the last decoder it opened, and a request goes to the process that
// served the same bytes last when it is free, so a page description or decode after the open
// does not parse the file again. It keeps them only as long as the program's decoder of them
// lives: when that ends, an idle process that holds them is told to let go, so that no idle
// process keeps a file's bytes (hundreds of megabytes, maybe) mapped until its next request.
//
// Threads: the codec and the pool may be used from any thread; one decoder by one thread at a
// time, as every decoder.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

#include "DecoderChannel.h"
#include "ImageCodec.h"

namespace vistel::codec {

class IsolatedCodec final : public ImageCodec {
public:
    // `inner` answers the formats and the first look at the bytes; `name` is the codec the
    // decoder processes run. `helperFolder` holds `vistel-decoder` (the plug-in's folder).
    IsolatedCodec(std::unique_ptr<ImageCodec> inner, isolation::CodecName name, std::string helperFolder);

    const std::vector<CodecFormat>& formats() const override;
    bool recognises(const std::uint8_t* bytes, std::size_t size) const override { return inner_->recognises(bytes, size); }

protected:
    std::unique_ptr<ImageDecoder> openData(EncodedData data, std::string& failure, CodecDecodeKind&) const override;

private:
    std::unique_ptr<ImageCodec> inner_;
    isolation::CodecName name_;
};

// The folder of the loaded file (plug-in or library) that holds `address`; empty when unknown.
std::string folderOfLoadedCode(const void* address);

// The decoder processes of the program.
class DecoderProcessPool {
public:
    static DecoderProcessPool& shared();

    struct Limits {
        std::chrono::milliseconds time { 30000 };   // for one request
        std::uint64_t memoryBytes = 2ull << 30;     // RLIMIT_DATA of each process
        std::uint64_t thumbnailMemoryBytes = 512ull << 20; // beyond what it holds, for a thumbnail
        unsigned processes = 0;                     // for background requests; 0: usableProcessorCount()
    };
    // Applies to processes started afterwards (the time limit to the next request): tests call
    // it, then `stopAll()`.
    void setLimits(const Limits& limits);
    Limits limits() const;
    // The program to start; the first isolated codec sets it from its plug-in's folder.
    void setHelperPath(std::string path, bool onlyWhenUnset = false);
    std::string helperPath() const;
    // Starts later processes with the test requests enabled (the sandbox probe, allocations).
    void setTestRequestsEnabled(bool enabled);
    // Ends every idle process (a busy one ends when its request is answered).
    void stopAll();
    // Tests: called on the requesting thread with the process's id as a request goes to it,
    // before the request is written (a signal the test sends it comes before any answer).
    void setRequestSentObserver(std::function<void(pid_t)> observer);

    // How a request ended. CODEC_DECODE_DECODED: the process answered, and `answer` says
    // whether it did what was asked. Otherwise there is no answer, and `failure` says why in
    // words for the log: CODEC_DECODE_CANCELLED (by `cancelled`, or the program ended its
    // decodes); CODEC_DECODE_STOPPED_DECODER (the file stopped the process: a crash, the time or
    // memory limit, a damaged answer: "the decoder stopped on this file (signal 11 SIGSEGV)");
    // CODEC_DECODE_KILLED_FROM_OUTSIDE (below); CODEC_DECODE_UNDECODABLE (no process could be
    // started).
    struct Outcome {
        isolation::Message answer;
        CodecDecodeKind kind = CODEC_DECODE_DECODED;
        std::string failure;
    };
    // Sends one request (with `bytes` as the passed descriptor when given) and waits for the
    // answer, polling `cancelled`. A process killed from outside (a SIGKILL the pool did not
    // send: the system's out-of-memory killer, a user's kill -9; or a termination signal, which
    // the pool never sends) is no fault of the file: the request ends as
    // CODEC_DECODE_KILLED_FROM_OUTSIDE ("the decoder was killed from outside on this file
    // (signal 9 SIGKILL)"), which says nothing of the file. Whether it is asked for once more
    // is its caller's choice (the catalogue's rule: FileSystemItemMO::noteDecodeEnd); the pool
    // sends no request twice.
    Outcome request(const isolation::MessageHeader& header, std::string_view payload, int bytes,
        const std::function<bool()>& cancelled = {});
    // The program no longer wants the decoder of the bytes named `token`: the idle process that
    // holds it lets it go, and the bytes with it (a busy one lets it go for its next bytes).
    // Nothing waits for an answer.
    void release(std::uint64_t token);

    struct Process;

private:
    DecoderProcessPool();
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vistel::codec
