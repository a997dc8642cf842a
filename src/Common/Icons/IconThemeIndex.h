#pragma once
// IconThemeIndex: what an icon theme's "index.theme" says: its folders of icons with their sizes
// and how each matches a wanted size, and the themes it inherits.
//
// The file is an INI file read by QSettings: [Icon Theme] Directories, ScaledDirectories and
// Inherits (comma lists), then one group per folder with Size, Scale, Type (Fixed, Scalable,
// Threshold: the default), MinSize and MaxSize (Size when missing) and Threshold (2 when
// missing); a value that is not a whole number counts as missing. A folder whose Size is not
// from 1 to 65535 is left out, and so is one whose Scale is above 64 (below 1 is 1) or whose
// MinSize, MaxSize or Threshold is not from 0 to 65535: sizes from a file never overflow the
// arithmetic of a match.
//
// Thread safety: pure functions of the file; callable from any thread.

#include <string>
#include <vector>

namespace vistel {

struct ThemeDirectory {
    static constexpr int MaximumSize = 65535;
    static constexpr int MaximumScale = 64;

    std::string subdir;
    int size = 0;
    int scale = 1;
    enum class Type { Fixed, Scalable, Threshold } type = Type::Threshold;
    int minSize = 0;
    int maxSize = 0;
    int threshold = 2;

    // Whether an icon of this folder serves `wanted` pixels unscaled.
    bool matches(int wanted) const;
    // How far this folder's icons are from `wanted` pixels (0: they serve it).
    int distance(int wanted) const;
};

struct ThemeIndex {
    std::vector<ThemeDirectory> directories;
    std::vector<std::string> inherits;
};

// The index at `path`; empty for a file that cannot be read.
ThemeIndex readThemeIndex(const std::string& path);

} // namespace vistel
