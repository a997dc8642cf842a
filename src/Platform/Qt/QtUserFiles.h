#pragma once
// What Qt reads of the user's own folders by itself, looked at before Qt reads it.
//
// The program reads the user's files (preferences, user-dirs.dirs, icon themes, bookmarks)
// through its bounded reader, but Qt's MIME database reads one folder of the user's on its own:
// the "mime" folder of the user's data folder (mime.cache, "types", an XML file per type), with
// plain blocking opens and whole reads. A FIFO there holds the first MIME look-up for ever, and
// with it the thread that makes it (a decode worker at start, the main thread for an icon).
//
// Qt cannot be told to leave that one folder out, but it can be told to read no MIME cache at
// all (QT_NO_MIME_CACHE): it then reads only the XML packages of each MIME folder, where it
// lists regular files alone and stops at the first bytes that are not XML. So when the user's
// MIME folder holds anything but folders and regular files of a sane size (or more entries than
// such a folder ever has), the variable is set, with one log line; a sound folder keeps the
// cache and the user's own types.
//
// Thread rule: call first thing in main(), while no other thread runs (it may set a variable of
// the environment) and before Qt's first MIME look-up.

#include <cstddef>
#include <string>

namespace vistel {

class QtUserFiles {
public:
    // A file of the MIME folder larger than this is not one update-mime-database wrote.
    static constexpr std::size_t MaximumMimeFileBytes = 64 * 1024 * 1024;

    // Looks at <data folder>/mime (applicationSupportFolder()) and keeps Qt's MIME database off
    // its cache when something there would block or flood Qt's reads. Answers whether it did.
    static bool keepMimeDatabaseOffUnsoundFiles();
    // The reason the MIME folder `folder` is unsound for Qt (the first item found, said in a few
    // words), or empty when it is sound or missing.
    static std::string unsoundMimeFolder(const std::string& folder);
};

} // namespace vistel
