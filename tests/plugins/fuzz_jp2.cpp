// libFuzzer target: the JPEG 2000 codec on arbitrary bytes.
#include "FuzzCodec.h"
#include "JPEG2000Codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return vistel::codec::fuzzCodec<vistel::codec::JPEG2000Codec>(data, size);
}
