// The JPEG 2000 codec plug-in: one factory of the image-codec plug-in type,
// decoding in decoder processes.

#include "CodecPlugIn.h"
#include "JPEG2000Codec.h"

VISTEL_ISOLATED_IMAGE_CODEC_PLUGIN(vistel::codec::JPEG2000Codec, JPEG2000, 0x78, 0x83, 0x9E, 0x0C, 0xDE, 0xB4, 0x47, 0x67, 0xB6, 0x73, 0x28, 0xC1, 0x06, 0x77, 0x90, 0xBD)
