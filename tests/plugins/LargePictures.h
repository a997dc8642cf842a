#pragma once
// Large pictures for memory tests, written a row (or a tile) at a time so that the test itself
// never holds one whole, and the growth of a child's resident memory while it decodes one.
// Users link libpng, libtiff, giflib and libwebp.

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "ResidentMemory.h"

namespace vistel::test {

// The test pictures' sample at (x, y) of component c: gradients crossed by a coarse pattern,
// so that every reduction has something to average and deflate still packs it well. It changes
// every 16 rows, which lets the writers make a row once for 16.
inline std::uint8_t largePictureSample(std::uint32_t x, std::uint32_t y, std::uint32_t c)
{
    return std::uint8_t(((x >> 4) * (c + 1) + (y >> 4) * (3 - c) + (((x >> 7) ^ (y >> 7)) & 1) * 96) & 0xFF);
}

// Rows of a test picture of `channels` samples a pixel, 8 or 16 bits (the low byte of a 16-bit
// sample is the column's), 16-bit samples big-endian or in the machine's order.
class LargePictureRows {
public:
    LargePictureRows(std::uint32_t width, std::uint32_t channels, int bitDepth, bool bigEndian = true)
        : width_(width), channels_(channels), bitDepth_(bitDepth), bigEndian_(bigEndian),
          row_(std::size_t(width) * channels * std::size_t(bitDepth / 8))
    {
    }
    const std::uint8_t* row(std::uint32_t y)
    {
        if (made_ && (y >> 4) == (madeFor_ >> 4))
            return row_.data();
        std::uint8_t* out = row_.data();
        for (std::uint32_t x = 0; x < width_; ++x)
            for (std::uint32_t c = 0; c < channels_; ++c) {
                const std::uint8_t v = largePictureSample(x, y, c);
                if (bitDepth_ == 16) {
                    const std::uint16_t v16 = std::uint16_t(v << 8 | (x & 0xFF));
                    if (bigEndian_) {
                        *out++ = v;
                        *out++ = std::uint8_t(x);
                    } else {
                        std::memcpy(out, &v16, 2);
                        out += 2;
                    }
                } else {
                    *out++ = v;
                }
            }
        made_ = true;
        madeFor_ = y;
        return row_.data();
    }
    std::size_t rowBytes() const { return row_.size(); }

private:
    std::uint32_t width_, channels_;
    int bitDepth_;
    bool bigEndian_;
    std::vector<std::uint8_t> row_;
    bool made_ = false;
    std::uint32_t madeFor_ = 0;
};

// Channels of a PNG colour type without a palette.
inline int pngChannelsOf(int colorType)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    default: return 4;
    }
}

// A PNG of `colorType` (PNG_COLOR_TYPE_*) and `bitDepth`, Adam7-interlaced when asked;
// a palette picture gets 256 colours, the last 16 of them half transparent.
inline bool writeLargePNG(const std::string& path, std::uint32_t width, std::uint32_t height, int colorType, int bitDepth,
    bool interlaced)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const int channels = colorType == PNG_COLOR_TYPE_PALETTE ? 1 : pngChannelsOf(colorType);
    LargePictureRows rows(width, std::uint32_t(channels), bitDepth);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, width, height, bitDepth, colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_color colors[256];
        png_byte alpha[256];
        for (int i = 0; i < 256; ++i) {
            colors[i] = { png_byte(i), png_byte(255 - i), png_byte(i * 7) };
            alpha[i] = i >= 240 ? 128 : 255;
        }
        png_set_PLTE(png, info, colors, 256);
        png_set_tRNS(png, info, alpha, 256, nullptr);
    }
    png_write_info(png, info);
    const int passes = interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint32_t y = 0; y < height; ++y)
            png_write_row(png, rows.row(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

struct LargeTIFFLayout {
    // RGB, MINISBLACK, MINISWHITE, SEPARATED (CMYK), PALETTE or YCBCR (JPEG-compressed, or
    // uncompressed with 2 x 2 subsampling when `subsampled`)
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t samples = 3;
    std::uint16_t bitsPerSample = 8;
    bool tiled = false; // tiles of tileSide x tileSide, else strips of 64 rows (16 for JPEG)
    bool alpha = false; // the last sample is unassociated alpha
    bool separatePlanes = false;
    bool subsampled = false;
    std::uint32_t tileSide = 256;
};

inline bool writeLargeTIFF(const std::string& path, std::uint32_t width, std::uint32_t height, const LargeTIFFLayout& layout)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    const bool jpeg = layout.photometric == PHOTOMETRIC_YCBCR && !layout.subsampled;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (layout.alpha) {
        const std::uint16_t kind = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    TIFFSetField(tif, TIFFTAG_COMPRESSION,
        jpeg ? COMPRESSION_JPEG : layout.subsampled ? COMPRESSION_NONE : COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
    if (jpeg) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 85);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (layout.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<std::uint16_t> red(256), green(256), blue(256);
        for (int i = 0; i < 256; ++i) {
            red[i] = std::uint16_t(i * 257);
            green[i] = std::uint16_t((255 - i) * 257);
            blue[i] = std::uint16_t((i * 7 & 0xFF) * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    const std::size_t pixelBytes = std::size_t(layout.samples) * layout.bitsPerSample / 8;
    LargePictureRows rows(width, layout.samples, layout.bitsPerSample, false);
    bool ok = true;
    if (layout.tiled) {
        const std::uint32_t side = layout.tileSide;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, side);
        std::vector<std::uint8_t> tile(std::size_t(side) * side * pixelBytes);
        const std::size_t sampleBytes = layout.bitsPerSample / 8;
        for (std::uint16_t plane = 0; plane < (layout.separatePlanes ? layout.samples : 1); ++plane)
            for (std::uint32_t ty = 0; ty < height && ok; ty += side)
                for (std::uint32_t tx = 0; tx < width && ok; tx += side) {
                    std::fill(tile.begin(), tile.end(), 0);
                    const std::uint32_t columns = std::min(side, width - tx);
                    for (std::uint32_t y = 0; y < side && ty + y < height; ++y) {
                        const std::uint8_t* made = rows.row(ty + y) + tx * pixelBytes;
                        if (!layout.separatePlanes) {
                            std::memcpy(tile.data() + std::size_t(y) * side * pixelBytes, made, columns * pixelBytes);
                            continue;
                        }
                        for (std::uint32_t x = 0; x < columns; ++x)
                            std::memcpy(tile.data() + (std::size_t(y) * side + x) * sampleBytes,
                                made + x * pixelBytes + plane * sampleBytes, sampleBytes);
                    }
                    ok = TIFFWriteTile(tif, tile.data(), tx, ty, 0, plane) >= 0;
                }
    } else if (layout.subsampled) {
        // Blocks of 2 x 2 pixels: four Y samples, then Cb and Cr (the block's first pixel's
        // second and third samples), in strips of 16 rows.
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16u);
        std::vector<std::uint8_t> strip;
        for (std::uint32_t top = 0, index = 0; top < height && ok; top += 16, ++index) {
            strip.clear();
            for (std::uint32_t y = top; y < std::min(top + 16, height); y += 2)
                for (std::uint32_t x = 0; x < width; x += 2) {
                    for (std::uint32_t dy = 0; dy < 2; ++dy)
                        for (std::uint32_t dx = 0; dx < 2; ++dx)
                            strip.push_back(largePictureSample(std::min(x + dx, width - 1), std::min(y + dy, height - 1), 0));
                    strip.push_back(largePictureSample(x, y, 1));
                    strip.push_back(largePictureSample(x, y, 2));
                }
            ok = TIFFWriteEncodedStrip(tif, index, strip.data(), tmsize_t(strip.size())) >= 0;
        }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, jpeg ? 16u : 64u);
        std::vector<std::uint8_t> row(rows.rowBytes());
        const std::size_t sampleBytes = layout.bitsPerSample / 8;
        for (std::uint16_t plane = 0; plane < (layout.separatePlanes ? layout.samples : 1); ++plane)
            for (std::uint32_t y = 0; y < height && ok; ++y) {
                const std::uint8_t* made = rows.row(y);
                if (!layout.separatePlanes) {
                    std::memcpy(row.data(), made, row.size()); // the encoder may change the row it is given
                } else {
                    for (std::uint32_t x = 0; x < width; ++x)
                        std::memcpy(row.data() + x * sampleBytes, made + x * pixelBytes + plane * sampleBytes, sampleBytes);
                }
                ok = TIFFWriteScanline(tif, row.data(), y, plane) >= 0;
            }
    }
    TIFFClose(tif);
    return ok;
}

// A GIF of one frame covering the screen, interlaced when asked, with a 256-colour table.
inline bool writeLargeGIF(const std::string& path, std::uint32_t width, std::uint32_t height, bool interlaced)
{
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif)
        return false;
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i)
        colors[i] = { GifByteType(i), GifByteType(255 - i), GifByteType(i * 7) };
    ColorMapObject* map = GifMakeMapObject(256, colors);
    bool ok = EGifPutScreenDesc(gif, int(width), int(height), 8, 0, map) == GIF_OK
        && EGifPutImageDesc(gif, 0, 0, int(width), int(height), interlaced, nullptr) == GIF_OK;
    LargePictureRows rows(width, 1, 8);
    std::vector<GifPixelType> row(width);
    static const std::uint32_t kStart[4] = { 0, 4, 2, 1 }, kStep[4] = { 8, 8, 4, 2 };
    for (int pass = 0; pass < (interlaced ? 4 : 1) && ok; ++pass)
        for (std::uint32_t y = interlaced ? kStart[pass] : 0; y < height && ok; y += interlaced ? kStep[pass] : 1) {
            std::memcpy(row.data(), rows.row(y), width);
            ok = EGifPutLine(gif, row.data(), int(width)) == GIF_OK;
        }
    GifFreeMapObject(map);
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

// A bottom-up 8-bit run-length coded BMP: runs of 16 pixels of one colour.
inline bool writeLargeRLE8BMP(const std::string& path, std::uint32_t width, std::uint32_t height)
{
    std::ofstream out(path, std::ios::binary);
    const auto put16 = [&](std::uint32_t v) { out.put(char(v & 0xFF)).put(char(v >> 8 & 0xFF)); };
    const auto put32 = [&](std::uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
    const std::uint32_t dataOffset = 14 + 40 + 256 * 4;
    out.write("BM", 2);
    put32(0); // file size: readers take the data as it comes
    put32(0);
    put32(dataOffset);
    put32(40);
    put32(width);
    put32(height);
    put16(1);
    put16(8);
    put32(1); // RLE8
    for (int i = 0; i < 5; ++i)
        put32(0);
    for (int i = 0; i < 256; ++i)
        put32(std::uint32_t(i * 7 & 0xFF) | std::uint32_t(255 - i) << 8 | std::uint32_t(i) << 16);
    for (std::uint32_t fileRow = 0; fileRow < height; ++fileRow) {
        const std::uint32_t y = height - 1 - fileRow;
        for (std::uint32_t x = 0; x < width; x += 16) {
            out.put(char(std::min<std::uint32_t>(16, width - x)));
            out.put(char(largePictureSample(x, y, 0)));
        }
        out.put(0).put(0); // end of line
    }
    out.put(0).put(1); // end of picture
    return bool(out.flush());
}

// A lossy WebP (libwebp encodes from a whole picture, so this one is held once, by the test).
inline bool writeLargeWebP(const std::string& path, std::uint32_t width, std::uint32_t height)
{
    LargePictureRows rows(width, 3, 8);
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(rgb.data() + std::size_t(y) * rows.rowBytes(), rows.row(y), rows.rowBytes());
    std::uint8_t* encoded = nullptr;
    const std::size_t size = WebPEncodeRGB(rgb.data(), int(width), int(height), int(width * 3), 80, &encoded);
    if (size == 0)
        return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(encoded), std::streamsize(size));
    WebPFree(encoded);
    return bool(out.flush());
}

// An animation whose first frame (lossless, with alpha) covers only part of its canvas: the
// frame's pixels at (left, top) of a clear canvas of width x height.
inline bool writeWebPFrameOnCanvas(const std::string& path, std::uint32_t width, std::uint32_t height,
    std::uint32_t frameWidth, std::uint32_t frameHeight, std::uint32_t left, std::uint32_t top)
{
    LargePictureRows rows(frameWidth, 4, 8);
    std::vector<std::uint8_t> rgba(std::size_t(frameWidth) * frameHeight * 4);
    for (std::uint32_t y = 0; y < frameHeight; ++y)
        std::memcpy(rgba.data() + std::size_t(y) * rows.rowBytes(), rows.row(y), rows.rowBytes());
    std::uint8_t* encoded = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), int(frameWidth), int(frameHeight), int(frameWidth * 4), &encoded);
    if (size == 0)
        return false;
    WebPMux* mux = WebPMuxNew();
    WebPMuxFrameInfo frame {};
    frame.bitstream = { encoded, size };
    frame.x_offset = int(left);
    frame.y_offset = int(top);
    frame.duration = 100;
    frame.id = WEBP_CHUNK_ANMF;
    frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
    frame.blend_method = WEBP_MUX_NO_BLEND;
    WebPMuxAnimParams animation {};
    WebPData assembled {};
    const bool ok = WebPMuxPushFrame(mux, &frame, 1) == WEBP_MUX_OK
        && WebPMuxSetCanvasSize(mux, int(width), int(height)) == WEBP_MUX_OK
        && WebPMuxSetAnimationParams(mux, &animation) == WEBP_MUX_OK && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    WebPMuxDelete(mux);
    WebPFree(encoded);
    if (!ok)
        return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(assembled.bytes), std::streamsize(assembled.size));
    WebPDataClear(&assembled);
    return bool(out.flush());
}

// How far a child process's resident memory grows above what it holds when `work` starts, and
// its peak resident memory, in KB; `prepare` (not measured) and `work` answer notes to print.
// Nullopt when the kernel cannot reset the peak (no /proc/self/clear_refs), or the child died
// (a test failure).
struct ResidentGrowth {
    long growthKB = 0;
    long peakKB = 0;
    std::string note;
};

inline std::optional<ResidentGrowth> residentGrowthInChild(const std::function<std::string()>& prepare,
    const std::function<std::string()>& work)
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string prepared = prepare();
        if (!resetPeakResidentSize())
            _exit(3);
        const long before = statusKilobytes("VmRSS");
        const std::string note = prepared + work();
        const long peak = statusKilobytes("VmHWM");
        const std::string report = std::to_string(peak - before) + " " + std::to_string(peak) + " " + note;
        (void)!write(fds[1], report.data(), report.size());
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, std::size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.empty()) {
        ADD_FAILURE_AT(__FILE__, __LINE__) << "the measuring child ended with status " << status;
        return std::nullopt;
    }
    ResidentGrowth growth;
    std::size_t used = 0;
    growth.growthKB = std::stol(report, &used);
    report.erase(0, used + 1);
    growth.peakKB = std::stol(report, &used);
    growth.note = report.size() > used ? report.substr(used + 1) : std::string();
    return growth;
}

} // namespace vistel::test
