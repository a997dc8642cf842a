/*
 * Converts paper descriptions to and from preference values and formats paper sizes for display.
 * Sizes are taken to be in inches: the formatter shows them directly as inches or divides by
 * kInchesPerMillimetre for millimetres, and pageLayoutForDocumentSize compares them with QPageSize
 * sizes in inches.
 */
#include "Application/Printing/PaperInfo.h"

#include <cmath>

#include <QLocale>
#include <QPageSize>

#include "Application/Printing/PrintLayout.h"
#include "Preferences/Preferences.h"
#include "ZovTranslatorManager.h"

namespace vistel {

Value PaperInfo::serrializeToDictionary() const
{
    return Value::dictionary({{WidthKey, Value(double(SizeExtensions::asFloat(paperSize.width())))},
                              {HeightKey, Value(double(SizeExtensions::asFloat(paperSize.height())))},
                              {NameKey, Value(paperName)}});
}

PaperInfo PaperInfo::loadFromDictionary(const Value& dictionary)
{
    return PaperInfo {QSizeF(SizeExtensions::asFloat(dictionary.get(WidthKey).toDouble()),
                             SizeExtensions::asFloat(dictionary.get(HeightKey).toDouble())),
                      dictionary.get(NameKey).toString()};
}

std::vector<PaperInfo> PaperInfo::listFromArray(const Value& array)
{
    std::vector<PaperInfo> list;
    // The isArray test sits in the loop condition, so a value that is not an array yields an empty
    // list.
    for (std::size_t i = 0; i < array.size() && array.isArray(); ++i)
        list.push_back(loadFromDictionary(array.at(i)));
    return list;
}

Value PaperInfo::arrayFromList(const std::vector<PaperInfo>& list)
{
    Value array = Value::array();
    for (const PaperInfo& paper : list)
        array.append(paper.serrializeToDictionary());
    return array;
}

bool PrintSizeTexts::isInchesMeasurement()
{
    return Preferences::sharedPreferences().boolForKey(prefs::MeasurementInInches);
}

QString PrintSizeTexts::sizeStringRepresentation(const PaperInfo& paper)
{
    const bool inches = isInchesMeasurement();
    const QString unit = QString::fromStdString(inches ? ZOV_TRANSLATE_CLASS("\"", "sizeStringRepresentation:")
                                                       : ZOV_TRANSLATE_CLASS("mm", "sizeStringRepresentation:"));
    const QLocale locale;
    auto number = [&](double inchesValue) {
        // One decimal with the locale's separator: a Letter sheet of 8.5 by 11 in inches reads
        // `8.5" x 11.0"`.
        return locale.toString(inches ? inchesValue : inchesValue / kInchesPerMillimetre, 'f', 1);
    };
    return QStringLiteral("%1%2 x %3%4")
        .arg(number(SizeExtensions::asFloat(paper.paperSize.width())), unit,
             number(SizeExtensions::asFloat(paper.paperSize.height())), unit);
}

QString PrintSizeTexts::paperSizeStringRepresentation(const PaperInfo& paper)
{
    // The result puts the name first and the formatted size in parentheses after it.
    return QStringLiteral("%1 (%2)").arg(QString::fromStdString(paper.paperName), sizeStringRepresentation(paper));
}

QPageLayout pageLayoutForDocumentSize(QSizeF documentSize)
{
    // A document with a zero or negative width or height is laid out on PrintCanvas's default page
    // size.
    QSizeF sheet = documentSize.width() > 0 && documentSize.height() > 0 ? documentSize : PrintCanvas::defaultPageSize();
    const bool landscape = sheet.width() > sheet.height();
    // Sizes are matched in portrait form, so an 11 x 8.5 document still finds Letter, and
    // orientation comes from `landscape` afterwards.
    const QSizeF portrait(std::min(sheet.width(), sheet.height()), std::max(sheet.width(), sheet.height()));
    constexpr double tolerance = 0.05;
    std::optional<QPageSize::PageSizeId> best;
    // A standard size matches when its worse side differs by at most 0.05 inch: 8.5 x 11.02
    // matches Letter at a distance of 0.02.
    double bestDistance = tolerance;
    for (int id = 0; id <= int(QPageSize::LastPageSize); ++id) {
        if (QPageSize::PageSizeId(id) == QPageSize::Custom)
            continue;
        const QSizeF standard = QPageSize::size(QPageSize::PageSizeId(id), QPageSize::Inch);
        const double distance = std::max(std::abs(standard.width() - portrait.width()),
                                         std::abs(standard.height() - portrait.height()));
        // The 1e-9 slack lets a size exactly 0.05 inch off match; the strict `<` keeps the lowest
        // id when distances tie.
        if (distance <= bestDistance + 1e-9 && (!best || distance < bestDistance)) {
            best = QPageSize::PageSizeId(id);
            bestDistance = distance;
        }
    }
    // With no standard size in range, a custom page with exactly the portrait dimensions is used.
    const QPageSize page = best ? QPageSize(*best) : QPageSize(portrait, QPageSize::Inch, QString(), QPageSize::ExactMatch);
    // Margins are zero on all four sides.
    return QPageLayout(page, landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
}

} // namespace vistel
