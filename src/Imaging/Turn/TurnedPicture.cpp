/*
 * Lays out a turned file as a head of new bytes followed by the source's bytes from `resume` on,
 * with single-byte edits placed at source offsets. edited and encoded both go through withHead:
 * edited with an empty head and resume 0, encoded with no source. writeTo puts that layout into a
 * file, and bytes() builds it in memory.
 */
#include "Imaging/Turn/TurnedPicture.h"

#include <algorithm>
#include <cerrno>

#include "Platform/FileDataCopy.h"

namespace vistel {

TurnedPicture TurnedPicture::edited(PictureData source, std::vector<ByteEdit> edits)
{
    TurnedPicture turned = withHead({}, std::move(source), 0);
    turned.edits_ = std::move(edits);
    return turned;
}

TurnedPicture TurnedPicture::withHead(Value::Bytes head, PictureData source, std::size_t resume)
{
    TurnedPicture turned;
    turned.made_ = true;
    turned.head_ = std::move(head);
    turned.source_ = std::move(source);
    // Clamped so that a resume past the source's end copies nothing.
    turned.resume_ = std::min(resume, turned.source_.size());
    return turned;
}

TurnedPicture TurnedPicture::encoded(Value::Bytes bytes)
{
    return withHead(std::move(bytes), {}, 0);
}

int TurnedPicture::writeTo(int file) const
{
    if (!made_)
        return EINVAL;
    if (const int error = writeAllAt(file, head_.data(), head_.size(), 0))
        return error;
    // With a 100-byte head and resume 40, an edit at source offset 50 lands at file offset 110.
    const off_t shift = off_t(head_.size()) - off_t(resume_);
    if (const int error = source_.copyTo(file, resume_, off_t(head_.size())))
        return error;
    for (const ByteEdit& edit : edits_) {
        // writeTo refuses an edit outside the copied bytes with EINVAL, while bytes() skips such
        // an edit.
        if (edit.offset < resume_ || edit.offset >= source_.size())
            return EINVAL;
        if (const int error = writeAllAt(file, &edit.value, 1, off_t(edit.offset) + shift))
            return error;
    }
    return 0;
}

Value::Bytes TurnedPicture::bytes() const
{
    Value::Bytes bytes = head_;
    if (resume_ < source_.size())
        bytes.insert(bytes.end(), source_.data() + resume_, source_.data() + source_.size());
    for (const ByteEdit& edit : edits_)
        if (edit.offset >= resume_ && edit.offset < source_.size())
            bytes[head_.size() + (edit.offset - resume_)] = edit.value;
    return bytes;
}

} // namespace vistel
