/*
 * Maps the codec names used in requests to codec instances and back, through one table built on
 * first use in which each Served entry pairs a CodecName, its codec class's type_info and a
 * function returning that class's single instance. codecNamed searches by name and makes an
 * instance only when it is asked for. nameOfCodec matches the codec's dynamic class exactly, so a
 * class derived from a listed codec gets no name. The HEIF entry exists only in builds with HEIF.
 */
#include "DecoderCodecs.h"

#include <typeinfo>
#include <vector>

#include "BMPCodec.h"
#include "GIFCodec.h"
#include "JPEG2000Codec.h"
#include "JPEGCodec.h"
#include "PNGCodec.h"
#include "RAWCodec.h"
#include "TIFFCodec.h"
#include "WebPCodec.h"
#if VISTEL_HAVE_HEIF
#include "HEIFCodec.h"
#endif

namespace vistel::codec::isolation {

namespace {

template <class Codec>
const ImageCodec& instanceOf()
{
    static const Codec codec; // made on first use: a program that never decodes apart makes none
    return codec;
}

struct Served {
    CodecName name;
    const std::type_info& type;
    const ImageCodec& (*instance)();
};

template <class Codec>
Served served(CodecName name)
{
    return Served {name, typeid(Codec), &instanceOf<Codec>};
}

const std::vector<Served>& servedCodecs()
{
    // A function-local static is initialised once, even when several threads call at the same
    // time.
    static const std::vector<Served> codecs = {
        served<RAWCodec>(CodecName::RAW),
#if VISTEL_HAVE_HEIF
        served<HEIFCodec>(CodecName::HEIF),
#endif
        served<JPEG2000Codec>(CodecName::JPEG2000),
        served<JPEGCodec>(CodecName::JPEG),
        served<PNGCodec>(CodecName::PNG),
        served<TIFFCodec>(CodecName::TIFF),
        served<WebPCodec>(CodecName::WebP),
        served<GIFCodec>(CodecName::GIF),
        served<BMPCodec>(CodecName::BMP),
    };
    return codecs;
}

} // namespace

const ImageCodec* codecNamed(CodecName name)
{
    for (const Served& s : servedCodecs())
        if (s.name == name)
            return &s.instance();
    return nullptr;
}

std::optional<CodecName> nameOfCodec(const ImageCodec& codec)
{
    for (const Served& s : servedCodecs())
        if (s.type == typeid(codec))
            return s.name;
    return std::nullopt;
}

} // namespace vistel::codec::isolation
