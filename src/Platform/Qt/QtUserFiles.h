#pragma once
// What Qt reads of the user's own folders by itself, looked at before Qt reads it.
//
// The program reads the user's files (preferences, user-dirs.dirs, icon themes, bookmarks)
// through its bounded reader, but Qt reads two things of the user's on its own, with plain
// blocking opens and whole reads:
//
// - The "mime" folder of the user's data folder (mime.cache, "types", an XML file per type, the
//   XML packages), at the first MIME look-up and again every few seconds after. A FIFO there
//   holds that look-up for ever, and with it the thread that makes it (a decode worker at start,
//   the main thread for an icon); a package file of a gigabyte is parsed whole, gigabytes of
//   memory and minutes long (Qt parses every package of a folder that has no usable cache).
//   Qt cannot be told to leave that one folder out, but its standard paths can be kept off the
//   user's folders (their test mode, for the program's life): so when the user's MIME folder
//   holds anything but folders and regular files of a sane size (a package file larger than
//   any real one, packages larger in all than a whole database's, or more entries than such a
//   folder ever has), Qt's MIME database is kept to the system's, with one log line: the
//   program's types come from its own table and the system's database. (Qt's other reads of
//   the user's data and configuration folders go to its test folders, ~/.qttest, too, which no
//   user has; the program reads those folders itself.) A sound folder keeps
//   the user's own types. Either way the database is loaded on a thread of its own at start
//   (loadMimeDatabaseInBackground), not on the main thread that makes the window.
// - QtProject/qtlogging.ini of the user's configuration folder, while the application object is
//   made: Qt reads it whole, line by line, when it is a regular file (it passes over a FIFO or a
//   device itself), so a gigabyte's hole there costs gigabytes and minutes before any window.
//   While a LoggingRulesGuard lives around the making of the application object, such a file
//   (larger than any rules file) keeps Qt's standard paths off the user's folders altogether
//   (their test mode), so that Qt finds no rules file of the user's; a sound file is read as
//   ever.
//
// Thread rules: keepMimeDatabaseOffUnsoundFiles() first thing in main(), before Qt's first MIME
// look-up; the guard on the main thread, around the application object's construction only (it
// leaves Qt's standard paths as it found them); loadMimeDatabaseInBackground() on the main thread
// once the application object is made (the first thread to use Qt becomes Qt's main thread).

#include <cstddef>
#include <string>

namespace vistel {

class QtUserFiles {
public:
    // A file of the MIME folder larger than this is neither a package (the whole shared database
    // is some 2.5 MB) nor one update-mime-database wrote.
    static constexpr std::size_t MaximumMimeFileBytes = 8 * 1024 * 1024;
    // The packages of a MIME folder, all together, are never larger than this.
    static constexpr std::size_t MaximumMimePackagesBytes = 16 * 1024 * 1024;

    // Looks at <data folder>/mime (applicationSupportFolder()) and keeps Qt's MIME database off
    // the user's folders when something there would block or flood Qt's reads. Answers whether
    // it did.
    static bool keepMimeDatabaseOffUnsoundFiles();
    // Makes Qt load its MIME database now, on a thread of its own that ends when it is loaded
    // (an exit of the process waits for it). Once per process; a later call does nothing.
    static void loadMimeDatabaseInBackground();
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
        bool keptOffBefore_ = false;
    };
};

} // namespace vistel
