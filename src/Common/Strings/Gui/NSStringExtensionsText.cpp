/*
 * Measures and shortens text for a given font. Sizes are cached by text in one process-wide map
 * under a lock. Truncation measures through that cache on each pass while it replaces graphemes
 * with an ellipsis until the string fits.
 */
#include "Common/Strings/Gui/NSStringExtensionsText.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <QFontMetricsF>
#include <QString>
#include <QTextBoundaryFinder>

#include "Common/Strings/Gui/NSStringMeasurer.h"
#include "Platform/ThreadSafety.h"

namespace vistel::NSStringExtensions {
namespace {

struct CachedSize {
    QFont font;
    QSizeF size;
};

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>()(text); }
};

struct SizeCache {
    Mutex mutex;
    // There is one entry per text, so measuring the same text with another font replaces the
    // entry, and alternating fonts re-measure each time.
    std::unordered_map<std::string, CachedSize, StringHash, std::equal_to<>> entries GUARDED_BY(mutex);
};

SizeCache& sizeCache()
{
    static SizeCache* const cache = new SizeCache; // used until the process ends, from any thread
    return *cache;
}

QString toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::vector<QString> graphemes(const QString& text)
{
    std::vector<QString> result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // Boundaries split the text into user-perceived characters, so truncation never cuts inside
    // one. The finder returns -1 past the end.
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start)
            result.push_back(text.mid(start, end - start));
        start = end;
    }
    return result;
}

std::string joined(const std::vector<QString>& parts)
{
    QString text;
    for (const QString& part : parts)
        text += part;
    return text.toStdString();
}

} // namespace

QSizeF sizeWithAttributesExt(std::string_view text, const QFont& font)
{
    SizeCache& cache = sizeCache();
    {
        Locker guard(cache.mutex);
        const auto found = cache.entries.find(text);
        if (found != cache.entries.end() && found->second.font == font)
            return found->second.size;
    }
    // Measured outside the lock: other threads keep reading meanwhile.
    const QSizeF size = QFontMetricsF(font).size(0, toQString(text));
    Locker guard(cache.mutex);
    // The map is emptied whole once it exceeds the limit, so it holds at most one entry more than
    // the limit.
    if (cache.entries.size() > SizeCacheLimit)
        cache.entries.clear();
    cache.entries.insert_or_assign(std::string(text), CachedSize {font, size});
    return size;
}

std::size_t sizeCacheCount()
{
    Locker guard(sizeCache().mutex);
    return sizeCache().entries.size();
}

QSizeF estimateSizeWithAttributes(std::string_view text, const QFont* font)
{
    return NSStringMeasurer(font).measureString(text);
}

std::string truncate(TruncationMode mode, std::string_view text, double width, const QFont& font)
{
    // Text that already fits is returned unchanged.
    if (sizeWithAttributesExt(text, font).width() <= width)
        return std::string(text);

    static const QString ellipsis(QChar(0x2026));
    std::vector<QString> working = graphemes(toQString(text));
    std::string current(text);
    double currentWidth = sizeWithAttributesExt(current, font).width();

    // Each pass removes at least two graphemes and inserts one ellipsis, so the list shrinks and
    // the loop ends. With fewer than two graphemes left, the result may still be too wide.
    while (currentWidth > width && working.size() >= 2) {
        const auto length = static_cast<std::ptrdiff_t>(working.size());
        // Estimate how many graphemes to drop from the share of the width that is too much.
        std::ptrdiff_t count = 0;
        if (currentWidth > 0) {
            // For example, a width of 200 against 150 with 40 graphemes gives 50/200 × 40 − 1 = 9
            // to drop.
            const double estimate = (currentWidth - width) / currentWidth * static_cast<double>(length) - 1;
            count = static_cast<std::ptrdiff_t>(std::clamp(estimate, -1.0, static_cast<double>(length)));
        }
        std::ptrdiff_t start = -1;
        if (count > 2 && length - count > 2) {
            const std::ptrdiff_t candidate = mode == TruncateTail     ? length - count
                                             : mode == TruncateMiddle ? (length - count) / 2
                                                                      : 0;
            // The estimate is used only when the removed run stays clear of both ends. In middle
            // mode with 40 graphemes and 9 to drop, the run covers indexes 15 to 23.
            if (candidate >= 1 && candidate + count < length - 1)
                start = candidate;
        }
        if (start < 0) {
            // Two graphemes at a time next to the ellipsis.
            count = 2;
            // The fallback removes the last two, the first two, or two from the middle. An earlier
            // ellipsis inside that run is removed too and replaced by the new one.
            start = mode == TruncateTail     ? length - 2
                    : mode == TruncateMiddle ? (length <= 2 ? 0 : std::min(length / 2, length - 2))
                                             : 0;
        }
        working.erase(working.begin() + start, working.begin() + start + count);
        working.insert(working.begin() + start, ellipsis);
        // Each shortened form is measured through the cache, so it is stored there as well.
        current = joined(working);
        currentWidth = sizeWithAttributesExt(current, font).width();
    }
    return current;
}

} // namespace vistel::NSStringExtensions
