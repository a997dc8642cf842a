#include "Common/Icons/IconThemeIndex.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <cstdlib>

#include <QSettings>
#include <QString>
#include <QStringList>

namespace vistel {

namespace {

// The whole number under `key`: `fallback` when it is missing or not a number, nil when it is
// a number outside `least`...`most`.
std::optional<int> boundedValue(const QSettings& settings, const QString& key, int fallback, int least, int most)
{
    bool ok = false;
    const long long number = settings.value(key).toString().trimmed().toLongLong(&ok);
    if (!ok)
        return fallback;
    if (number < least || number > most)
        return std::nullopt;
    return int(number);
}

QStringList listValue(const QSettings& settings, const QString& key)
{
    // QSettings splits unquoted comma lists itself; a single entry comes back as a string.
    const QVariant value = settings.value(key);
    QStringList list = value.toStringList();
    if (list.size() == 1)
        list = list.front().split(u',', Qt::SkipEmptyParts);
    for (QString& entry : list)
        entry = entry.trimmed();
    list.removeAll(QString());
    return list;
}

} // namespace

bool ThemeDirectory::matches(int wanted) const
{
    switch (type) {
    case Type::Fixed: return size == wanted;
    case Type::Scalable: return minSize <= wanted && wanted <= maxSize;
    case Type::Threshold: return size - threshold <= wanted && wanted <= size + threshold;
    }
    return false;
}

int ThemeDirectory::distance(int wanted) const
{
    switch (type) {
    case Type::Fixed: return std::abs(size * scale - wanted);
    case Type::Scalable:
        if (wanted < minSize * scale)
            return minSize * scale - wanted;
        if (wanted > maxSize * scale)
            return wanted - maxSize * scale;
        return 0;
    case Type::Threshold:
        if (wanted < (size - threshold) * scale)
            return minSize * scale - wanted;
        if (wanted > (size + threshold) * scale)
            return wanted - maxSize * scale;
        return 0;
    }
    return INT_MAX;
}

ThemeIndex readThemeIndex(const std::string& path)
{
    ThemeIndex theme;
    QSettings index(QString::fromStdString(path), QSettings::IniFormat);
    index.beginGroup(QStringLiteral("Icon Theme"));
    const QStringList directories
        = listValue(index, QStringLiteral("Directories")) + listValue(index, QStringLiteral("ScaledDirectories"));
    for (const QString& entry : listValue(index, QStringLiteral("Inherits")))
        theme.inherits.push_back(entry.toStdString());
    index.endGroup();
    for (const QString& subdir : directories) {
        index.beginGroup(subdir);
        ThemeDirectory dir;
        dir.subdir = subdir.toStdString();
        const std::optional<int> size = boundedValue(index, QStringLiteral("Size"), 0, 1, ThemeDirectory::MaximumSize);
        // A scale below 1 is 1.
        const std::optional<int> scale
            = boundedValue(index, QStringLiteral("Scale"), 1, INT_MIN, ThemeDirectory::MaximumScale);
        const QString type = index.value(QStringLiteral("Type"), QStringLiteral("Threshold")).toString();
        dir.type = type == QLatin1String("Fixed") ? ThemeDirectory::Type::Fixed
            : type == QLatin1String("Scalable")   ? ThemeDirectory::Type::Scalable
                                                  : ThemeDirectory::Type::Threshold;
        const int fallback = size.value_or(0);
        const std::optional<int> minSize
            = boundedValue(index, QStringLiteral("MinSize"), fallback, 0, ThemeDirectory::MaximumSize);
        const std::optional<int> maxSize
            = boundedValue(index, QStringLiteral("MaxSize"), fallback, 0, ThemeDirectory::MaximumSize);
        const std::optional<int> threshold
            = boundedValue(index, QStringLiteral("Threshold"), 2, 0, ThemeDirectory::MaximumSize);
        index.endGroup();
        if (!size || !scale || !minSize || !maxSize || !threshold || *size < 1)
            continue;
        dir.size = *size;
        dir.scale = std::max(1, *scale);
        dir.minSize = *minSize;
        dir.maxSize = *maxSize;
        dir.threshold = *threshold;
        theme.directories.push_back(std::move(dir));
    }
    return theme;
}

} // namespace vistel
