#pragma once
// The preferences that code below src/Preferences reads, with the defaults they are read with.
//
// The catalogue (its file updater threads, the background thumbnails) may not include the
// preferences, so its keys and their defaults live on this floor, which both stand on:
// Preferences::defaultsTable registers catalogueDefaults() with every other default, and the
// catalogue's registerThumbnailStyleDefaults registers them alone where the preferences are not
// loaded (tools, the catalogue's own tests). Every other key is in Preferences/Preferences.h, in
// the same namespace; no key is spelled anywhere else.

#include "Platform/Value.h"

namespace vistel::prefs {

// Pixels of the longer side of a small thumbnail (also the grid's item size).
inline constexpr const char* ThumbnailSize = "ThumbnailStyle.Size";
inline constexpr const char* UseEmbeddedThumbnails = "ThumbnailStyle.UseEmbeddedThumbnails";
inline constexpr const char* GenerateHighQualityThumbnails = "ThumbnailStyle.GenerateHighQualityThumbnails";
inline constexpr const char* HighQualityScaling = "ThumbnailStyle.HighQualityScaling";

// Those keys and their defaults: thumbnails of 120 pixels, embedded thumbnails used, large ones
// made and stored, scaled in high quality.
inline Value catalogueDefaults()
{
    return Value::dictionary({{ThumbnailSize, Value(120.0)},
                              {UseEmbeddedThumbnails, Value(true)},
                              {GenerateHighQualityThumbnails, Value(true)},
                              {HighQualityScaling, Value(true)}});
}

} // namespace vistel::prefs
