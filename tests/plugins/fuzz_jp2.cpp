// libFuzzer target: the JPEG 2000 codec on arbitrary bytes.
#include "FuzzCodec.h"
#include "JPEG2000Codec.h"

// The library sizes some buffers from code-stream fields before it reads the data they describe
// (codeblock-2GiB in the corpus asks 2 GiB at once, again and again). In the program the decoder
// process's data-segment limit (2 GiB) refuses such an allocation and the decode fails; here the
// sanitizer's allocator refuses what that limit would, so the input costs what it costs there,
// instead of the sanitizer poisoning the shadow of 2 GiB on every allocation and free (seconds
// each, which a replay's time limit does not allow on a busy machine).
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=1536";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return vistel::codec::fuzzCodec<vistel::codec::JPEG2000Codec>(data, size);
}
