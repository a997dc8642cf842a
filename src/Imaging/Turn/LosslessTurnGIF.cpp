// The GIF turn: giflib reads every frame as the palette indexes it stores, with its colour
// tables and extension blocks (transparency and delay, comments, the loop count, XMP); each
// frame is turned and moved to its turned place on the turned screen, and everything is written
// back in the same order. Colour tables keep their size and order, so the file keeps its palette.

#include <cstring>
#include <memory>

#include <gif_lib.h>

#include "Imaging/Turn/LosslessTurn.h"

namespace vistel::losslessturn {

namespace gifturn {

struct Source {
    std::span<const std::uint8_t> file;
    std::size_t at = 0;
};

int readBytes(GifFileType* gif, GifByteType* buffer, int length)
{
    auto* source = static_cast<Source*>(gif->UserData);
    const std::size_t count = std::min(std::size_t(std::max(length, 0)), source->file.size() - source->at);
    std::memcpy(buffer, source->file.data() + source->at, count);
    source->at += count;
    return int(count);
}

int writeBytes(GifFileType* gif, const GifByteType* data, int length)
{
    auto* out = static_cast<TurnBytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// The frames' pixels the file claims, read from its blocks before giflib allocates any: none
// when the structure is damaged before the end.
std::optional<std::uint64_t> claimedPixels(std::span<const std::uint8_t> f)
{
    if (f.size() < 13)
        return std::nullopt;
    std::size_t at = 13 + (f[10] & 0x80 ? 3u << ((f[10] & 7) + 1) : 0);
    const auto skipSubBlocks = [&]() {
        while (at < f.size() && f[at] != 0)
            at += 1 + f[at];
        ++at;
        return at <= f.size();
    };
    std::uint64_t pixels = 0;
    while (at < f.size()) {
        const std::uint8_t kind = f[at++];
        if (kind == 0x3B)
            return pixels;
        if (kind == 0x21) {
            if (++at > f.size() || !skipSubBlocks())
                return std::nullopt;
        } else if (kind == 0x2C) {
            if (f.size() - at < 9)
                return std::nullopt;
            pixels += std::uint64_t(readLittle(f.data() + at + 4, 2)) * readLittle(f.data() + at + 6, 2);
            const std::uint8_t flags = f[at + 8];
            at += 9 + (flags & 0x80 ? 3u << ((flags & 7) + 1) : 0) + 1; // the LZW code size
            if (at > f.size() || !skipSubBlocks())
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt; // no trailer
}

struct Closer {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};

using Reading = std::unique_ptr<GifFileType, Closer>;

// The file read whole by giflib, once what it claims fits.
Outcome<Reading> readWhole(Source& source)
{
    const std::optional<std::uint64_t> pixels = claimedPixels(source.file);
    if (!pixels)
        return damaged("GIF: damaged block structure");
    if (*pixels > maxTurnedPixels())
        return Failure {status::MemoryFull, "GIF: frames too large"};
    int error = 0;
    Reading in(DGifOpen(&source, readBytes, &error));
    if (!in)
        return damaged(std::string("GIF: ") + (GifErrorString(error) ? GifErrorString(error) : "cannot read"));
    if (DGifSlurp(in.get()) != GIF_OK || in->ImageCount < 1)
        return damaged(std::string("GIF: ") + (GifErrorString(in->Error) ? GifErrorString(in->Error) : "cannot read"));
    return in;
}

struct Screen {
    std::size_t width = 0, height = 0;
};

// The screen the frames lie on (a frame reaching past the declared screen widens it).
Outcome<Screen> screenOf(const GifFileType& in)
{
    Screen screen {std::size_t(in.SWidth), std::size_t(in.SHeight)};
    for (int i = 0; i < in.ImageCount; ++i) {
        const GifImageDesc& d = in.SavedImages[i].ImageDesc;
        if (d.Width <= 0 || d.Height <= 0 || !in.SavedImages[i].RasterBits)
            return damaged("GIF: a frame without pixels");
        // Such a file cannot be written again, and giflib, refusing it half-way, would leave the
        // copy of an earlier frame's colour table behind.
        if (!d.ColorMap && !in.SColorMap)
            return damaged("GIF: a frame without a colour table");
        screen.width = std::max(screen.width, std::size_t(d.Left + d.Width));
        screen.height = std::max(screen.height, std::size_t(d.Top + d.Height));
    }
    if (screen.width > 65535 || screen.height > 65535)
        return damaged("GIF: frames beyond the largest screen");
    return screen;
}

// Each frame's indexes turned, and the frame moved to its place on the turned screen.
void turnFrames(GifFileType& in, const Screen& screen, std::uint32_t orientation)
{
    const bool swap = swapsSides(orientation);
    for (int i = 0; i < in.ImageCount; ++i) {
        SavedImage& frame = in.SavedImages[i];
        GifImageDesc& d = frame.ImageDesc;
        const std::size_t w = std::size_t(d.Width), h = std::size_t(d.Height);
        const std::vector<std::uint8_t> turned = uprightCells(frame.RasterBits, w, w, h, 8, orientation);
        std::memcpy(frame.RasterBits, turned.data(), turned.size());
        // The frame's corners on the turned screen.
        const CellPosition a = uprightPosition(orientation, screen.width, screen.height, std::size_t(d.Left), std::size_t(d.Top));
        const CellPosition b = uprightPosition(orientation, screen.width, screen.height, std::size_t(d.Left) + w - 1,
                                               std::size_t(d.Top) + h - 1);
        d.Left = int(std::min(a.x, b.x));
        d.Top = int(std::min(a.y, b.y));
        d.Width = int(swap ? h : w);
        d.Height = int(swap ? w : h);
    }
}

// The file read in `in`, its frames turned, written again on a screen of `width` x `height`.
// The new file writes what it is lent (frames, extensions, the global colour table), which
// stays the read file's and is freed with it: giflib writes a copy of the colour table into the
// new file, and frees only that.
Outcome<TurnBytes> writtenAgain(const GifFileType& in, std::size_t width, std::size_t height, std::size_t sizeHint)
{
    TurnBytes out;
    out.reserve(sizeHint);
    int error = 0;
    GifFileType* written = EGifOpen(&out, writeBytes, &error);
    if (!written)
        return Failure {status::IOError, "GIF: cannot write"};
    written->SWidth = int(width);
    written->SHeight = int(height);
    written->SColorResolution = in.SColorResolution;
    written->SBackGroundColor = in.SBackGroundColor;
    written->AspectByte = in.AspectByte;
    written->SColorMap = in.SColorMap;
    written->ImageCount = in.ImageCount;
    written->SavedImages = in.SavedImages;
    written->ExtensionBlockCount = in.ExtensionBlockCount;
    written->ExtensionBlocks = in.ExtensionBlocks;
    if (EGifSpew(written) != GIF_OK) {
        const int failure = written->Error;
        if (written->SColorMap == in.SColorMap)
            written->SColorMap = nullptr; // never copied
        EGifCloseFile(written, nullptr);
        return Failure {status::IOError, std::string("GIF: ") + (GifErrorString(failure) ? GifErrorString(failure) : "cannot write")};
    }
    return out;
}

} // namespace gifturn

Outcome<TurnBytes> turnGIF(std::span<const std::uint8_t> file, std::uint32_t orientation)
{
    using namespace gifturn;
    Source source {file};
    Outcome<Reading> in = readWhole(source);
    if (!in)
        return in.failure();
    const Outcome<Screen> screen = screenOf(*in.value());
    if (!screen)
        return screen.failure();
    turnFrames(*in.value(), screen.value(), orientation);
    const bool swap = swapsSides(orientation);
    const Screen& s = screen.value();
    return writtenAgain(*in.value(), swap ? s.height : s.width, swap ? s.width : s.height, file.size());
}

} // namespace vistel::losslessturn
