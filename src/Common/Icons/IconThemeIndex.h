#pragma once
// IconThemeIndex: what an icon theme's "index.theme" says: its folders of icons with their sizes
// and how each matches a wanted size, and the themes it inherits.
//
// The file is a desktop-entry style text of groups ("[name]") and "Key=Value" lines ("#" starts
// a comment): [Icon Theme] Directories, ScaledDirectories and Inherits (comma lists), then one
// group per folder with Size, Scale, Type (Fixed, Scalable, Threshold: the default), MinSize and
// MaxSize (Size when missing) and Threshold (2 when missing); a value that is not a whole number
// counts as missing. A folder whose Size is not from 1 to 65535 is left out, and so is one whose
// Scale is above 64 (below 1 is 1) or whose MinSize, MaxSize or Threshold is not from 0 to
// 65535: sizes from a file never overflow the arithmetic of a match.
//
// The file lies in a folder of the user's (~/.local/share/icons, ~/.icons) as often as not, so it
// is read within a bound: a FIFO, a device or a file larger than any theme's index (a gigabyte's
// hole) is not read.
//
// Thread safety: pure functions of the file; callable from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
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

// The largest index read: the largest themes' hold well under a tenth of it.
inline constexpr std::size_t MaximumThemeIndexBytes = 4 * 1024 * 1024;

// The index at `path`; nil for a file that cannot be read (see above).
std::optional<ThemeIndex> readThemeIndex(const std::string& path);
// The index whose text is `text`.
ThemeIndex parseThemeIndex(std::string_view text);

} // namespace vistel
