/*
 * Holds the process-wide count of thumbnail work under way and the one listener told when that
 * work may have ended.
 */
#include "Catalogue/ThumbnailWork.h"

#include <utility>

namespace vistel {

namespace {

std::size_t pieces = 0; // main thread only

std::function<void()>& listener()
{
    static std::function<void()> heard; // main thread only
    return heard;
}

} // namespace

void ThumbnailWork::begin()
{
    ++pieces;
}

void ThumbnailWork::end()
{
    --pieces;
}

std::size_t ThumbnailWork::count()
{
    return pieces;
}

void ThumbnailWork::mayHaveEnded()
{
    // With no listener set, or an empty one set, nothing is called.
    if (listener())
        listener()();
}

void ThumbnailWork::setListener(std::function<void()> heard)
{
    listener() = std::move(heard);
}

} // namespace vistel
