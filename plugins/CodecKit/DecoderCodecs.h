#pragma once
// The codecs of the decoder processes (IsolatedCodec.h), by the names requests give them: the
// codecs of libraries with a record of memory faults (RAW, HEIF), every decode of which goes to a
// decoder process, and the codecs of the program's own process, which a decoder process runs
// for a decode apart from the program (CodecOpenInDecoderProcess: a picture a dead run of the
// program was decoding).
//
// Threads: both functions may be called from any thread; the codecs are made once and shared.

#include <optional>

#include "DecoderChannel.h"
#include "ImageCodec.h"

namespace vistel::codec::isolation {

// The codec decoder processes run for `name`; null for a name they do not know.
const ImageCodec* codecNamed(CodecName name);

// The name under which decoder processes run a codec of `codec`'s class; nothing for a class they
// do not run (an IsolatedCodec among them: it decodes there already).
std::optional<CodecName> nameOfCodec(const ImageCodec& codec);

} // namespace vistel::codec::isolation
