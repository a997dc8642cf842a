// Files that crash or exhaust a codec library, through the representation and the codec
// plug-ins of this build: each is a file that cannot be decoded, with the cause logged once,
// and the program goes on to decode the next RAW and HEIF pictures. And pictures of the
// program's own codecs decoded apart, in a decoder process, where a crash costs the file.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <QImage>

#include "Imaging/RIReperesentation.h"
#include "IsolatedCodec.h"
#include "Platform/Imaging/PlatformImage.h"
#include "Platform/Log.h"
#include "TestSupport.h"

using namespace vistel;

namespace {

Value::Bytes fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Value::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The representation's own log lines.
std::vector<std::string> representationLines(const ScopedLogCapture& log)
{
    std::vector<std::string> lines;
    for (const std::string& line : log.lines())
        if (line.rfind("RIReperesentation::", 0) == 0)
            lines.push_back(line);
    return lines;
}

// A normal picture decodes in full and as a thumbnail.
void expectDecodes(const std::filesystem::path& path)
{
    SCOPED_TRACE(path.string());
    const auto data = std::make_shared<const Value::Bytes>(fileBytes(path));
    const RIReperesentation::Made rep = RIReperesentation::imageRepWithData(data, false, path.string());
    ASSERT_TRUE(rep) << rep.reason();
    ASSERT_TRUE(rep->cgImage()) << rep->lastFailure();
    EXPECT_GT(rep->cgImage()->width(), 0u);
    const RIReperesentation::Made thumbnail = RIReperesentation::imageRepWithThumbnailForData(
        data, 32, RIReperesentation::ThumbnailSource::EmbeddedThumbnail, path.string());
    ASSERT_TRUE(thumbnail) << thumbnail.reason();
    EXPECT_TRUE(thumbnail->cgImage()) << thumbnail->lastFailure();
}

} // namespace

TEST(RIReperesentationCrashers, eachIsUndecodableWithItsCauseAndTheNextPicturesDecode)
{
    if (RIReperesentation::imageUnfilteredTypes().empty())
        VISTEL_SKIP_UNAVAILABLE() << "no codec plug-ins staged in this build";
    const std::filesystem::path data = VISTEL_CODEC_TEST_DATA;
    std::vector<std::filesystem::path> crashers;
    for (const auto& entry : std::filesystem::directory_iterator(data / "crashers")) {
#ifndef VISTEL_HAVE_HEIF
        if (entry.path().extension() == ".heic")
            continue; // no HEIF decoder in this build: not a picture
#endif
        crashers.push_back(entry.path());
    }
    std::sort(crashers.begin(), crashers.end());
    ASSERT_GE(crashers.size(), 3u);
    for (const auto& path : crashers) {
        SCOPED_TRACE(path.string());
        ScopedLogCapture log;
        // Stopped as it opens (the page description) or as it decodes.
        std::string cause;
        for (int redraw = 0; redraw < 2; ++redraw) {
            const RIReperesentation::Made made = RIReperesentation::imageRepWithData(fileBytes(path), false, path.string());
            const Outcome<Ref<PlatformImage>> decoded
                = made ? made.value()->decoded() : Outcome<Ref<PlatformImage>>(made.failure());
            EXPECT_EQ(decoded.status(), status::DecoderStopped) << decoded.reason();
            cause = decoded.reason();
        }
        const std::vector<std::string> lines = representationLines(log);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines.front() == "RIReperesentation::open " + path.string() + ": " + cause
            || lines.front() == "RIReperesentation::decode " + path.string() + ": " + cause)
            << lines.front();
        expectDecodes(data / "raw.dng");
    }
#ifdef VISTEL_HAVE_HEIF
    // Files that drove libheif to gigabytes, leaks or an abort (a picture made of an item that is
    // none, refused before libheif sees it): refused with a cause, and the next decodes.
    for (const char* hostile : { "hostile/heif-memory-blowup.heic", "hostile/heif-leak-in-av1-decoder.heif",
             "hostile/heif-assert-imginfo.heic" }) {
        SCOPED_TRACE(hostile);
        const auto bytes = fileBytes(data / hostile);
        const RIReperesentation::Made rep = RIReperesentation::imageRepWithData(bytes, false, hostile);
        EXPECT_TRUE(!rep || !rep->cgImage());
        EXPECT_FALSE((rep ? rep->lastFailure() : rep.reason()).empty());
        expectDecodes(data / "../heif/data/photo.heic");
    }
#endif
}

// A picture opened while a DecodeApart lives decodes in a decoder process: the same picture as in
// the program; a process that stops on it costs the file (status::DecoderStopped), and processes
// killed from outside cost nothing of it (status::DecoderKilledFromOutside).
TEST(RIReperesentationCrashers, aPictureOpenedApartDecodesInADecoderProcess)
{
    if (RIReperesentation::imageUnfilteredTypes().empty())
        VISTEL_SKIP_UNAVAILABLE() << "no codec plug-ins staged in this build";
    const std::filesystem::path data = VISTEL_CODEC_TEST_DATA;
    codec::DecoderProcessPool& pool = codec::DecoderProcessPool::shared();
    std::atomic<int> sent {0};
    std::atomic<int> signal {0};
    pool.setRequestSentObserver([&](pid_t pid) {
        ++sent;
        if (signal)
            ::kill(pid, signal);
    });
    const auto shown = [](const RIReperesentation::Made& made) {
        const Ref<PlatformImage> pixels = made ? made->cgImage() : nullptr;
        return pixels ? pixels->toQImage().convertToFormat(QImage::Format_RGB32) : QImage();
    };
    for (const char* fixture : {"icc.jpg", "rgb8.png", "multipage.tif", "lossy.webp", "anim.gif", "rgb24.bmp"}) {
        SCOPED_TRACE(fixture);
        const Value::Bytes bytes = fileBytes(data / fixture);
        // In the program (a TIFF is offered to the RAW codec's decoder process first).
        sent = 0;
        const QImage inProgram = shown(RIReperesentation::imageRepWithData(bytes));
        ASSERT_FALSE(inProgram.isNull());
        const int inProgramRequests = sent;
        EXPECT_LE(inProgramRequests, 1);
        {
            const RIReperesentation::DecodeApart apart;
            sent = 0;
            EXPECT_EQ(shown(RIReperesentation::imageRepWithData(bytes)), inProgram);
            EXPECT_GE(sent, inProgramRequests + 2); // opened and decoded there
            for (const auto& [ending, ended] :
                 {std::pair {SIGSEGV, status::DecoderStopped}, std::pair {SIGKILL, status::DecoderKilledFromOutside}}) {
                signal = ending;
                const RIReperesentation::Made made = RIReperesentation::imageRepWithData(bytes);
                signal = 0;
                EXPECT_EQ(made.status(), ended) << made.reason();
            }
        }
        // A decode apart ends with its scope.
        sent = 0;
        EXPECT_FALSE(shown(RIReperesentation::imageRepWithData(bytes)).isNull());
        EXPECT_EQ(sent, inProgramRequests);
    }
    pool.setRequestSentObserver({});
}
