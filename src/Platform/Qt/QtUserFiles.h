#pragma once
// What Qt reads of the user's own folders by itself, looked at before Qt reads it.
//
// The program reads the user's files (preferences, user-dirs.dirs, icon themes, bookmarks)
// through its bounded reader, but Qt reads two things of the user's on its own, with plain
// blocking opens and whole reads:
//
// - The "mime" folder of the user's data folder (mime.cache, "types", an XML file per type), at
//   the first MIME look-up. A FIFO there holds that look-up for ever, and with it the thread
//   that makes it (a decode worker at start, the main thread for an icon). Qt cannot be told to
//   leave that one folder out, but it can be told to read no MIME cache at all
//   (QT_NO_MIME_CACHE): it then reads only the XML packages of each MIME folder, where it lists
//   regular files alone and stops at the first bytes that are not XML. So when the user's MIME
//   folder holds anything but folders and regular files of a sane size (or more entries than
//   such a folder ever has), the variable is set, with one log line; a sound folder keeps the
//   cache and the user's own types.
// - QtProject/qtlogging.ini of the user's configuration folder, while the application object is
//   made: Qt reads it whole, line by line, when it is a regular file (it passes over a FIFO or a
//   device itself), so a gigabyte's hole there costs gigabytes and minutes before any window.
//   While a LoggingRulesGuard lives around the making of the application object, such a file
//   (larger than any rules file) keeps Qt's standard paths off the user's folders altogether
//   (their test mode), so that Qt finds no rules file of the user's; a sound file is read as
//   ever.
//
// Thread rules: keepMimeDatabaseOffUnsoundFiles() first thing in main(), while no other thread
// runs (it may set a variable of the environment) and before Qt's first MIME look-up; the guard
// on the main thread, around the application object's construction only.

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

    // No file of logging rules is anywhere near this size.
    static constexpr std::size_t MaximumLoggingRulesBytes = 1024 * 1024;
    // The reason the logging rules file `path` is unsound for Qt, or empty (sound, missing, or
    // not a regular file, which Qt passes over).
    static std::string unsoundLoggingRules(const std::string& path);

    // Looks at <configuration folder>/QtProject/qtlogging.ini when made: an unsound one keeps
    // Qt's standard paths off the user's folders (logged) until the guard goes.
    class LoggingRulesGuard {
    public:
        LoggingRulesGuard();
        ~LoggingRulesGuard();
        LoggingRulesGuard(const LoggingRulesGuard&) = delete;
        LoggingRulesGuard& operator=(const LoggingRulesGuard&) = delete;
        bool keepsQtOff() const { return keepsQtOff_; }

    private:
        bool keepsQtOff_ = false;
    };
};

} // namespace vistel
