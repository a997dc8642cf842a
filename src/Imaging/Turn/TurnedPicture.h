#pragma once
// TurnedPicture: a picture file turned (turnImageData, PictureTurn.h), as it
// is written out. Either the source's bytes with a few of them changed (the orientation
// rewritten in place), or new leading bytes followed by the source's own from some offset on (a
// JPEG's metadata segments rewritten, its picture data kept; a HEIF's metadata box), or new
// bytes altogether (pixels turned, a picture encoded again, metadata rewritten into a copy).
//
// writeTo() copies the source's bytes from its file by the kernel (PictureData::copyTo): a
// turn of a picture file costs the few pages of its metadata, whatever the file's size.
//
// A value: copies share the source. Safe on any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Imaging/Turn/OrientationTagPatch.h"
#include "Imaging/PictureData.h"
#include "Platform/Value.h"

namespace vistel {

class TurnedPicture {
public:
    // No picture (the turn failed).
    TurnedPicture() = default;
    // The source's bytes with `edits` (offsets into the source).
    static TurnedPicture edited(PictureData source, std::vector<ByteEdit> edits);
    // `head`, then the source's bytes from `resume` on.
    static TurnedPicture withHead(Value::Bytes head, PictureData source, std::size_t resume);
    // New bytes.
    static TurnedPicture encoded(Value::Bytes bytes);

    explicit operator bool() const noexcept { return made_; }
    // Writes the turned file into `file`, empty and open for writing (AtomicFileContents):
    // 0, or the errno of what failed (PictureData::copyTo).
    int writeTo(int file) const;
    // The turned file's bytes in memory.
    Value::Bytes bytes() const;

private:
    bool made_ = false;
    Value::Bytes head_;
    PictureData source_; // none: the head is all
    std::size_t resume_ = 0;
    std::vector<ByteEdit> edits_;
};

} // namespace vistel
