/*
 * Reads one BMP RLE step per call from a span, advancing a byte offset. A step whose bytes run
 * past the end moves the offset to the end, so every later call answers DataEnd.
 */
#include "Platform/Imaging/BMPRuns.h"

#include <algorithm>

namespace vistel {

BMPRunStep BMPRunReader::next()
{
    BMPRunStep step;
    if (data_.size() - at_ < 2)
        return step;
    const std::uint8_t count = data_[at_], value = data_[at_ + 1];
    at_ += 2;
    if (count > 0) {
        step.kind = BMPRunStep::Cells;
        step.count = count;
        step.repeated = true;
        step.value = value;
        return step;
    }
    const std::size_t left = data_.size() - at_;
    switch (value) {
    case 0:
        step.kind = BMPRunStep::EndOfRow;
        return step;
    case 1:
        step.kind = BMPRunStep::EndOfBitmap;
        return step;
    case 2:
        step.kind = BMPRunStep::Jump;
        step.complete = left >= 2;
        if (step.complete) {
            step.right = data_[at_];
            step.up = data_[at_ + 1];
        }
        at_ += std::min<std::size_t>(left, 2);
        break;
    default: {
        // RLE4 packs two cells a byte: 5 cells take 3 bytes, plus a pad byte to reach an even 4.
        // RLE8 with 3 cells takes 3 bytes plus 1 pad byte.
        const std::size_t bytes = four_ ? (std::size_t(value) + 1) / 2 : value;
        step.kind = BMPRunStep::Cells;
        step.count = value;
        step.literal = data_.data() + at_;
        step.complete = left >= bytes;
        step.padded = left >= bytes + bytes % 2;
        at_ += std::min(left, bytes + bytes % 2);
        break;
    }
    }
    if (!step.complete)
        at_ = data_.size();
    return step;
}

} // namespace vistel
