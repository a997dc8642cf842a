// The reader of a BMP's run-length coded pixels: the steps it reads from small streams laid out
// by hand, in RLE8 and RLE4, whole and cut short.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Imaging/BMPRuns.h"

using namespace vistel;

namespace {

// The steps of `data`, one word each: a run's or absolute cells' indexes ("3.3.3", a '+' after
// cells whose padding is missing), "row", "end", "jump2,1"; "cut" for a step cut short, "." at
// the end of the data, then the position the reader stopped at.
std::string stepsOf(const std::vector<std::uint8_t>& data, bool four)
{
    BMPRunReader runs(data, four);
    std::string text;
    for (;;) {
        const BMPRunStep step = runs.next();
        if (!step.complete) {
            text += "cut ";
            continue;
        }
        switch (step.kind) {
        case BMPRunStep::DataEnd:
            return text + ". " + std::to_string(runs.position());
        case BMPRunStep::Cells:
            for (unsigned i = 0; i < step.count; ++i)
                text += (i ? "." : "") + std::to_string(step.cell(i, four));
            text += step.padded ? " " : "+ ";
            break;
        case BMPRunStep::EndOfRow:
            text += "row ";
            break;
        case BMPRunStep::EndOfBitmap:
            text += "end ";
            break;
        case BMPRunStep::Jump:
            text += "jump" + std::to_string(step.right) + "," + std::to_string(step.up) + " ";
            break;
        }
    }
}

} // namespace

TEST(BMPRuns, ReadsEachStepOfTheRuns)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        bool four;
        std::string steps;
    };
    const Case cases[] = {
        {"RLE8 runs and cells", {3, 7, 0, 3, 1, 2, 9, 0, 0, 0, 0, 1}, false, "7.7.7 1.2.9 row end . 12"},
        {"RLE4 runs and cells", {5, 0x12, 0, 3, 0x34, 0x50, 0, 0}, true, "1.2.1.2.1 3.4.5 row . 8"},
        {"even cells, no padding", {0, 4, 1, 2, 3, 4, 0, 1}, false, "1.2.3.4 end . 8"},
        {"a jump", {0, 2, 2, 1, 1, 5}, false, "jump2,1 5 . 6"},
        {"a jump cut short", {0, 2, 2}, false, "cut . 3"},
        {"cells cut short", {0, 5, 1, 2}, false, "cut . 4"},
        {"cells without their padding", {0, 3, 1, 2, 3}, false, "1.2.3+ . 5"},
        {"half a step", {4}, false, ". 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stepsOf(c.data, c.four), c.steps);
    }
}
