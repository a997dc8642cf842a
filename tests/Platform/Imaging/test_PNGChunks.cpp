// The walk over a PNG's chunks: which chunks it hands on and where it stops, for whole files,
// damaged ones and bytes that are no PNG, read alike from memory and from a file.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/FolderListing.h"
#include "Platform/Imaging/PNGChunks.h"
#include "Platform/Imaging/PictureExtent.h"

using namespace vistel;

namespace {

using ChunkBytes = std::vector<std::uint8_t>;

// A chunk of `type` with `length` bytes of data, all there (`claimed` instead of the length in
// its header when given); its CRC is not computed (the walk does not read it).
void appendPNGChunk(ChunkBytes& out, const char* type, std::uint32_t length, std::uint64_t claimed = ~0ull)
{
    // With claimed left at its default of ~0ull the header states the true length; otherwise its
    // low 32 bits go in, so a header can claim more than follows, as the 21-for-20 and 0x80000000
    // cases below do.
    const std::uint32_t header = claimed == ~0ull ? length : std::uint32_t(claimed);
    // The length is written big-endian, most significant byte first.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(header >> shift));
    out.insert(out.end(), type, type + 4);
    // length + 4 bytes of 0x5A stand for the data and the 4-byte CRC slot, so each chunk takes 12
    // + length bytes in all.
    out.insert(out.end(), std::size_t(length) + 4, 0x5A);
}

// Signature (8 bytes), IHDR (12 + 13 = 25) and tEXt (12 + 40 = 52) start every case, so their
// chunks end at byte 85, the end expected wherever the walk stops right after them.
ChunkBytes pngStart()
{
    ChunkBytes out(std::begin(kPNGSignature), std::end(kPNGSignature));
    appendPNGChunk(out, "IHDR", 13);
    appendPNGChunk(out, "tEXt", 40);
    return out; // 8 + 25 + 52 bytes
}

struct ChunkWalkCase {
    const char* name;
    ChunkBytes bytes;
    std::string types; // of the chunks handed on, one after the other
    // end is the offset where the handed-on chunks stop; ended tells whether the walk reached
    // IEND.
    std::uint64_t end;
    bool ended;
};

std::vector<ChunkWalkCase> chunkWalkCases()
{
    std::vector<ChunkWalkCase> cases;
    const auto add = [&cases](const char* name, ChunkBytes bytes, std::string types, std::uint64_t end, bool ended) {
        cases.push_back({name, std::move(bytes), std::move(types), end, ended});
    };
    ChunkBytes whole = pngStart();
    appendPNGChunk(whole, "IDAT", 70000); // longer than a read of a file takes at once
    appendPNGChunk(whole, "IEND", 0);
    add("whole", whole, "IHDR tEXt IDAT IEND ", whole.size(), true);
    ChunkBytes followed = whole;
    followed.insert(followed.end(), 300, 0x11);
    // The 300 bytes after IEND are not walked, so the expected end stays at whole.size().
    add("garbage after IEND", followed, "IHDR tEXt IDAT IEND ", whole.size(), true);

    ChunkBytes digit = pngStart();
    appendPNGChunk(digit, "ID4T", 5);
    appendPNGChunk(digit, "IEND", 0);
    add("a type that is not letters", digit, "IHDR tEXt ", 85, false);
    ChunkBytes huge = pngStart();
    appendPNGChunk(huge, "IDAT", 5, 0x80000000u);
    appendPNGChunk(huge, "IEND", 0);
    add("a length past 2^31-1", huge, "IHDR tEXt ", 85, false);
    ChunkBytes cut = pngStart();
    // Claims 21 bytes of data but holds 20 plus the CRC slot, one byte short; the expected end is
    // then the data's end, not 85.
    appendPNGChunk(cut, "IDAT", 20, 21);
    add("a chunk running past the data", cut, "IHDR tEXt ", cut.size(), false);
    ChunkBytes stub = pngStart();
    stub.insert(stub.end(), {0, 0, 0});
    // Three bytes are too few for a chunk header; the expected end is the data's end, 88, and no
    // third chunk is handed on.
    add("part of a chunk header", stub, "IHDR tEXt ", stub.size(), false);
    add("no IEND", pngStart(), "IHDR tEXt ", 85, false);
    ChunkBytes holed = pngStart();
    // The 5000 zero bytes form no chunk the walk hands on, so it stops at 85 as if nothing
    // followed.
    holed.resize(holed.size() + 5000, 0);
    add("a hole after the chunks", holed, "IHDR tEXt ", 85, false);

    ChunkBytes notPNG = whole;
    // Changing one signature byte makes the bytes no PNG: nothing is handed on and the end is 0.
    notPNG[1] = 'J';
    add("no PNG signature", notPNG, "", 0, false);
    add("nothing", {}, "", 0, false);
    return cases;
}

void PrintTo(const ChunkWalkCase& c, std::ostream* os)
{
    *os << c.name;
}

class PNGChunkWalkCases : public ::testing::TestWithParam<ChunkWalkCase> { };

} // namespace

TEST_P(PNGChunkWalkCases, handsOnEveryWholeChunkAndStopsWhereTheChunksStop)
{
    const ChunkWalkCase& c = GetParam();
    // memfd_create gives an anonymous in-memory file, so the same bytes are also read through a
    // descriptor without touching the disk; both sources must give the same result for each case.
    const FileDescriptor file(::memfd_create("png-chunks", MFD_CLOEXEC));
    ASSERT_TRUE(file);
    ASSERT_EQ(::write(file.get(), c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
    const StructureSource memory(c.bytes.data(), c.bytes.size()), stored(file.get(), c.bytes.size());
    for (const StructureSource* source : {&memory, &stored}) {
        SCOPED_TRACE(source == &memory ? "from memory" : "from a file");
        std::string types;
        // The first chunk starts right after the 8-byte signature; each later one must start where
        // the one before ended.
        std::uint64_t next = 8;
        const PNGChunkWalk walk = walkPNGChunks(*source, [&](const PNGChunk& chunk) {
            EXPECT_EQ(chunk.at, next) << "chunks follow one another";
            next = chunk.end();
            // chunk.type holds the four type bytes big-endian; shifting by 24, 16, 8 and 0
            // rebuilds them in order, giving "IHDR " for the first chunk.
            for (int shift = 24; shift >= 0; shift -= 8)
                types += char(chunk.type >> shift);
            types += ' ';
        });
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(walk.end, c.end);
        EXPECT_EQ(walk.ended, c.ended);
        // pngChunksEnd must report the same end as the walk.
        EXPECT_EQ(pngChunksEnd(*source), c.end);
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, PNGChunkWalkCases, ::testing::ValuesIn(chunkWalkCases()),
                         [](const ::testing::TestParamInfo<ChunkWalkCase>& param) {
                             std::string name;
                             // gtest names allow only letters, digits and underscores, so "garbage
                             // after IEND" becomes "garbage_after_IEND".
                             for (const char c : std::string(param.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });
