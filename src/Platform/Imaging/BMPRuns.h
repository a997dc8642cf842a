#pragma once
// BMPRuns: the one reader of a BMP's run-length coded pixels (RLE8, and RLE4 with two cells a
// byte), a step at a time: a run of one value or of cells as they are (absolute mode, padded to
// 16 bits), the end of a row, of the bitmap, a jump, or the end of the data. Where the cells go
// is the caller's: the decoder draws what it can of a damaged file, the turn takes only a bitmap
// every cell of which is set, and each drops a row's cells past its width its own way.
//
// The reader holds a pointer into the caller's bytes, which must outlive it. Pure reading of the
// bytes given: any thread, one reader per thread.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vistel {

struct BMPRunStep {
    enum Kind { Cells, EndOfRow, EndOfBitmap, Jump, DataEnd };
    Kind kind = DataEnd; // DataEnd: fewer than two bytes are left
    unsigned count = 0;  // Cells: how many
    bool repeated = false; // Cells: `count` cells of `value` (its two cells in turn in RLE4);
                           // else cells as they are, from `literal`
    std::uint8_t value = 0;
    const std::uint8_t* literal = nullptr;
    unsigned right = 0, up = 0; // Jump: how far
    bool complete = true; // all its bytes are there: else the data ends within it
    bool padded = true;   // cells as they are: the byte that pads them to 16 bits is there too

    // The palette index of cell `i` of the step's cells.
    std::uint8_t cell(unsigned i, bool four) const noexcept
    {
        const std::uint8_t byte = repeated ? value : literal[four ? i / 2 : i];
        return four ? std::uint8_t(i % 2 ? byte & 0x0F : byte >> 4) : byte;
    }
};

class BMPRunReader {
public:
    BMPRunReader(std::span<const std::uint8_t> data, bool four) : data_(data), four_(four) { }

    // The next step; past the end of the data (or a step that is not complete) only DataEnd.
    BMPRunStep next();
    // Where the next step starts: past the last one read.
    std::size_t position() const noexcept { return at_; }
    bool four() const noexcept { return four_; }

private:
    std::span<const std::uint8_t> data_;
    bool four_;
    std::size_t at_ = 0;
};

} // namespace vistel
