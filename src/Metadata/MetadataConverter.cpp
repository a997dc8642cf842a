/*
 * Turns raw metadata values into the text shown for them, and keyword text back into a list. Each
 * converter is a static member of MetadataConverterImp, listed by identifier in kConverters;
 * entryForID finds its entry and converterForID wraps the entry's pair of functions in a
 * MetadataConverterBridge. APEX values (shutter speed, aperture, brightness) are rounded to whole
 * steps and read from tables of nominal values. Enumerations map their code to translated text
 * through the Code tables, and measured values are filled into translated formats after
 * readableNumbers trims their decimals. A value that a converter cannot read comes back unchanged.
 */
#include "Metadata/MetadataConverter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Formatter.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// Looks `text` up through the translator under the converter class, keyed by `selector`, the name
// of the converter that shows it.
std::string translated(const char* text, const char* selector)
{
    return ZOV_TRANSLATE_AS(MetadataConverterImp::staticZovClass(), text, selector);
}

// The number a value holds: a number itself, or the number a string starts with (leading
// blanks and a '+' allowed, '.' as the decimal point whatever the locale). Nothing for any
// other value, a string without a number, or a number that is not finite.
std::optional<double> numberOf(const Value& value)
{
    // A number value is taken as it is, unless it is infinite or NaN.
    if (value.isNumber()) {
        const double number = value.toDouble();
        return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
    }
    if (!value.isString())
        return std::nullopt;
    const std::string& text = value.asString();
    const char* begin = text.data();
    const char* end = begin + text.size();
    // Skipped by hand because std::from_chars accepts neither leading blanks nor '+'.
    while (begin != end && (*begin == ' ' || *begin == '\t' || *begin == '\n'))
        ++begin;
    if (begin != end && *begin == '+')
        ++begin;
    double number = 0;
    const auto [stop, error] = std::from_chars(begin, end, number);
    // Only the start must be a number, so "12abc" gives 12; "inf" and "nan" parse but are refused
    // as not finite.
    if (error != std::errc() || stop == begin || !std::isfinite(number))
        return std::nullopt;
    return number;
}

// APEX steps and enumeration codes are whole numbers: no larger than this in magnitude (a
// power of two beyond it has no meaning for a camera).
constexpr double kLargestStep = 1000;

// An APEX value rounded to its whole step, halves away from zero (6.97 -> 7, -1.5 -> -2).
std::optional<int> apexStep(const Value& value)
{
    const std::optional<double> number = numberOf(value);
    // Checked before rounding so that the int conversion, and the powers of two later taken from
    // the step, stay in range; "1e9" gives nothing.
    if (!number || std::fabs(*number) > kLargestStep)
        return std::nullopt;
    return int(std::round(*number));
}

// An enumeration's code: the value's whole number, its fraction dropped.
std::optional<long long> codeOf(const Value& value)
{
    // Whole numbers and booleans are taken directly, with no trip through double.
    if (value.isInteger() || value.isBoolean())
        return value.toInt64();
    const std::optional<double> number = numberOf(value);
    // The cap keeps the conversion to long long in range; "3.9" gives 3 and "-3.9" gives -3.
    if (!number || std::fabs(*number) > 1e15)
        return std::nullopt;
    return static_cast<long long>(std::trunc(*number));
}

// One row of an enumeration's table: a code and the English text shown for it, translated when
// used.
struct Code {
    long long code;
    const char* text;
};

// The translated text of the value's code, or the value unchanged when the code has none.
Value enumerated(const Value& value, std::span<const Code> codes, const char* selector)
{
    // A value with no readable code (a non-numeric string, an array) comes back as it was;
    // otherwise the first row with a matching code wins.
    const std::optional<long long> code = codeOf(value);
    if (!code)
        return value;
    for (const Code& entry : codes)
        if (entry.code == *code)
            return translated(entry.text, selector);
    return value;
}

// Decimals a shown number keeps at most.
constexpr int kShownDecimals = 4;

// One number of a numeric text as it reads ("1.5700000524639703" -> "1.57", "2.80" -> "2.8",
// "1e-05" -> "0"), or nothing when `token` is no number. A whole number stays as written.
std::optional<std::string> readableNumber(std::string_view token)
{
    const char* begin = token.data();
    const char* end = begin + token.size();
    double number = 0;
    const auto [stop, error] = std::from_chars(begin, end, number);
    // The whole token must be a finite number: "12mm", "" and "inf" give nothing, which makes
    // readableNumbers keep its whole string.
    if (error != std::errc() || stop != end || !std::isfinite(number))
        return std::nullopt;
    // Without '.', 'e' or 'E' the token is an integer, so "007" or "-0" stays exactly as written.
    if (token.find_first_of(".eE") == std::string_view::npos)
        return std::string(token);
    // Fixed notation of the largest finite double needs about 309 integer digits plus the
    // decimals, well within 400 characters.
    char text[400];
    const auto written = std::to_chars(text, text + sizeof text, number, std::chars_format::fixed, kShownDecimals);
    if (written.ec != std::errc())
        return std::string(token);
    std::string shown(text, written.ptr);
    // Fixed notation with kShownDecimals always writes a '.', so trimming zeros stops there at the
    // latest: "2.8000" -> "2.8", "3.0000" -> "3." -> "3".
    while (shown.back() == '0')
        shown.pop_back();
    if (shown.back() == '.')
        shown.pop_back();
    // A small negative such as "-1e-05" rounds to "-0.0000" and trims to "-0", which is shown as
    // "0".
    if (shown == "-0")
        shown = "0";
    return shown;
}

// A string filled into a translated format (its numbers as they read); any other value
// unchanged.
Value stringInto(const Value& value, const char* formatText, const char* selector)
{
    // Only strings are filled in: "100" with "ISO %@" gives "ISO 100", and "-0.33000001" with "%@
    // eV" gives "-0.33 eV".
    if (!value.isString())
        return value;
    return format(translated(formatText, selector), MetadataConverterImp::readableNumbers(value));
}

// "ƒ/<text>" (U+0192, not translated).
Value fNumberText(const Value& text) { return format("\u0192/%@", MetadataConverterImp::readableNumbers(text)); }

Value apertureText(const Value& value)
{
    // kFNumbers[av] is the nominal f-number of APEX step av, one stop apart: step 5 is shown as
    // "ƒ/5.6".
    static constexpr std::array<const char*, 11> kFNumbers = {"1", "1.4", "2", "2.8", "4", "5.6", "8", "11", "16", "22", "32"};
    const std::optional<int> av = apexStep(value);
    if (av && *av >= 0 && *av <= 10)
        return fNumberText(kFNumbers[std::size_t(*av)]);
    // Steps outside 0-10, or strings that are no number, are shown as their own string after "ƒ/";
    // any other value comes back unchanged.
    return value.isString() ? fNumberText(value) : value;
}

// Each table below pairs a code of its tag with English text; enumerated translates the text, and
// a code that is not listed leaves the value as it was.
constexpr Code kColorSpaces[] = {
    {1, "sRGB"},
    {65535, "Uncalibrated"},
};

constexpr Code kExposurePrograms[] = {
    {1, "Manual"},
    {2, "Normal program"},
    {3, "Aperture priority"},
    {4, "Shutter priority"},
    {5, "Creative program"},
    {6, "Action program"},
    {7, "Portrait mode"},
    {8, "Landscape mode"},
};

constexpr Code kMeteringModes[] = {
    {0, "Unknown"},
    {1, "Average"},
    {2, "Center Weighted Average"},
    {3, "Spot"},
    {4, "MultiSpot"},
    {5, "Pattern"},
    {6, "Partial"},
    {255, "Other"},
};

// Keyed by the flash value as a whole, so only the combinations listed here get a text.
constexpr Code kFlashes[] = {
    {0x00, "Flash did not fire."},
    {0x01, "Flash fired."},
    {0x05, "Strobe return light not detected."},
    {0x07, "Strobe return light detected."},
    {0x09, "Flash fired, compulsory flash mode"},
    {0x0D, "Flash fired, compulsory flash mode, return light not detected"},
    {0x0F, "Flash fired, compulsory flash mode, return light detected"},
    {0x10, "Flash did not fire, compulsory flash mode"},
    {0x18, "Flash did not fire, auto mode"},
    {0x19, "Flash fired, auto mode"},
    {0x1D, "Flash fired, auto mode, return light not detected"},
    {0x1F, "Flash fired, auto mode, return light detected"},
    {0x20, "No flash function"},
    {0x41, "Flash fired, red-eye reduction mode"},
    {0x45, "Flash fired, red-eye reduction mode, return light not detected"},
    {0x47, "Flash fired, red-eye reduction mode, return light detected"},
    {0x49, "Flash fired, compulsory flash mode, red-eye reduction mode"},
    {0x4D, "Flash fired, compulsory flash mode, red-eye reduction mode, return light not detected"},
    {0x4F, "Flash fired, compulsory flash mode, red-eye reduction mode, return light detected"},
    {0x59, "Flash fired, auto mode, red-eye reduction mode"},
    {0x5D, "Flash fired, auto mode, return light not detected, red-eye reduction mode"},
    {0x5F, "Flash fired, auto mode, return light detected, red-eye reduction mode"},
};

constexpr Code kLightSources[] = {
    {0, "Unknown"},
    {1, "Daylight"},
    {2, "Fluorescent"},
    {3, "Tungsten (incandescent light)"},
    {4, "Flash"},
    {9, "Fine weather"},
    {10, "Cloudy weather"},
    {11, "Shade"},
    {12, "Daylight fluorescent (D 5700 \u2013 7100K)"},
    {13, "Day white fluorescent (N 4600 \u2013 5400K)"},
    {14, "Cool white fluorescent (W 3900 \u2013 4500K)"},
    {15, "White fluorescent (WW 3200 \u2013 3700K)"},
    {17, "Standard light A"},
    {18, "Standard light B"},
    {19, "Standard light C"},
    {20, "D55"},
    {21, "D65"},
    {22, "D75"},
    {23, "D50"},
    {24, "ISO studio tungsten"},
    {255, "Other light source"},
};

constexpr Code kSensingMethods[] = {
    {1, "Not defined"},
    {2, "One-chip color area sensor"},
    {3, "Two-chip color area sensor"},
    {4, "Three-chip color area sensor"},
    {5, "Color sequential area sensor"},
    {7, "Trilinear sensor"},
    {8, "Color sequential linear sensor"},
};

constexpr Code kCustomRendered[] = {
    {0, "Normal process"},
    {1, "Custom process"},
};

constexpr Code kExposureModes[] = {
    {0, "Auto exposure"},
    {1, "Manual exposure"},
    {2, "Auto bracket"},
};

constexpr Code kWhiteBalances[] = {
    {0, "Auto white balance"},
    {1, "Manual white balance"},
};

constexpr Code kSceneCaptureTypes[] = {
    {0, "Standard"},
    {1, "Landscape"},
    {2, "Portrait"},
    {3, "Night scene"},
};

constexpr Code kGainControls[] = {
    {0, "None"},
    {1, "Low gain up"},
    {2, "High gain up"},
    {3, "Low gain down"},
    {4, "High gain down"},
};

constexpr Code kContrasts[] = {
    {0, "Normal"},
    {1, "Soft"},
    {2, "Hard"},
};

constexpr Code kSaturations[] = {
    {0, "Normal"},
    {1, "Low saturation"},
    {2, "High saturation"},
};

constexpr Code kSharpnesses[] = {
    {0, "Normal"},
    {1, "Soft"},
    {2, "Hard"},
};

constexpr Code kSubjectDistanceRanges[] = {
    {0, "Unknown"},
    {1, "Macro"},
    {2, "Close view"},
    {3, "Distant view"},
};

constexpr Code kPhotometricInterpretations[] = {
    {2, "RGB"},
    {6, "YCbCr"},
};

constexpr Code kOrientations[] = {
    {1, "The 0th row is at the visual top of the image, and the 0th column is the visual left-hand side."},
    {2, "The 0th row is at the visual top of the image, and the 0th column is the visual right-hand side."},
    {3, "The 0th row is at the visual bottom of the image, and the 0th column is the visual right-hand side."},
    {4, "The 0th row is at the visual bottom of the image, and the 0th column is the visual left-hand side."},
    {5, "The 0th row is at the visual left-hand side of the image, and the 0th column is the visual top."},
    {6, "The 0th row is at the visual right-hand side of the image, and the 0th column is the visual top."},
    {7, "The 0th row is at the visual right-hand side of the image, and the 0th column is the visual bottom."},
    {8, "The 0th row is at the visual left-hand side of the image, and the 0th column is the visual bottom."},
};

// Shared by TIFFResolutionUnit and ExifFocalPlaneResolutionUnit.
constexpr Code kResolutionUnits[] = {
    {2, "inches"},
    {3, "centimeters"},
};

using Imp = MetadataConverterImp;

// Each row holds the identifier a caller asks for, the converter to the shown value, and the
// converter back. The converter back is null where there is no reverse conversion; only Keywords
// has one.
constexpr Imp::Entry kConverters[] = {
    {"Keywords", &Imp::to_Keywords, &Imp::from_Keywords},
    {"Version", &Imp::to_Version, nullptr},
    {"ExifShutterSpeedValue", &Imp::to_ExifShutterSpeedValue, nullptr},
    {"ExifApertureValue", &Imp::to_ExifApertureValue, nullptr},
    {"ExifBrightnessValue", &Imp::to_ExifBrightnessValue, nullptr},
    {"ExifColorSpace", &Imp::to_ExifColorSpace, nullptr},
    {"ExifExposureProgram", &Imp::to_ExifExposureProgram, nullptr},
    {"ExifExposureTime", &Imp::to_ExifExposureTime, nullptr},
    {"ExifISOSpeedRating", &Imp::to_ExifISOSpeedRating, nullptr},
    {"ExifFNumber", &Imp::to_ExifFNumber, nullptr},
    {"ExifMaxApertureValue", &Imp::to_ExifMaxApertureValue, nullptr},
    {"ExifExposureBiasValue", &Imp::to_ExifExposureBiasValue, nullptr},
    {"ExifMeteringMode", &Imp::to_ExifMeteringMode, nullptr},
    {"ExifFlash", &Imp::to_ExifFlash, nullptr},
    {"ExifLightSource", &Imp::to_ExifLightSource, nullptr},
    {"ExifSensingMethod", &Imp::to_ExifSensingMethod, nullptr},
    {"ExifCustomRendered", &Imp::to_ExifCustomRendered, nullptr},
    {"ExifExposureMode", &Imp::to_ExifExposureMode, nullptr},
    {"ExifWhiteBalance", &Imp::to_ExifWhiteBalance, nullptr},
    {"ExifSceneCaptureType", &Imp::to_ExifSceneCaptureType, nullptr},
    {"ExifGainControl", &Imp::to_ExifGainControl, nullptr},
    {"ExifContrast", &Imp::to_ExifContrast, nullptr},
    {"ExifSaturation", &Imp::to_ExifSaturation, nullptr},
    {"ExifSharpness", &Imp::to_ExifSharpness, nullptr},
    {"ExifSubjectDistanceRange", &Imp::to_ExifSubjectDistanceRange, nullptr},
    {"ExifFocalLength", &Imp::to_ExifFocalLength, nullptr},
    {"TIFFPhotometricInterpretation", &Imp::to_TIFFPhotometricInterpretation, nullptr},
    {"TIFFOrientation", &Imp::to_TIFFOrientation, nullptr},
    {"TIFFResolutionUnit", &Imp::to_TIFFResolutionUnit, nullptr},
    {"ExifFocalPlaneResolutionUnit", &Imp::to_ExifFocalPlaneResolutionUnit, nullptr},
};

} // namespace

std::span<const MetadataConverterImp::Entry> MetadataConverterImp::converters() { return kConverters; }

const MetadataConverterImp::Entry* MetadataConverterImp::entryForID(std::string_view identifier)
{
    // A linear scan with an exact, case-sensitive match; nullptr for an identifier not in the
    // table.
    for (const Entry& entry : kConverters)
        if (identifier == entry.identifier)
            return &entry;
    return nullptr;
}

Value MetadataConverterImp::to_Keywords(const Value& value)
{
    // Null passes through untouched; a string, number or any other single value is shown by its
    // description.
    if (value.isNull())
        return value;
    std::string text;
    bool first = true;
    // Joins with ',' alone, with no space, the form from_Keywords splits back: ["a","b"] gives
    // "a,b".
    auto add = [&text, &first](const std::string& element) {
        if (!first)
            text += ',';
        first = false;
        text += element;
    };
    if (value.isArray()) {
        for (const Value& element : value.asArray())
            add(element.description());
    } else if (value.isDictionary()) {
        // For a dictionary the keys are the keywords, in the dictionary's own iteration order; its
        // values are ignored.
        for (const auto& entry : value.asDictionary())
            add(entry.first);
    } else {
        return value.description();
    }
    // An empty array or dictionary gives an empty string.
    return text;
}

Value MetadataConverterImp::readableNumbers(const Value& value)
{
    // Non-strings and the empty string come back as the same Value.
    if (!value.isString() || value.asString().empty())
        return value;
    const std::string& text = value.asString();
    std::string shown;
    shown.reserve(text.size());
    std::size_t start = 0;
    for (;;) {
        // Tokens are split at single spaces, so two blanks in a row make an empty token, which is
        // no number.
        const std::size_t blank = std::min(text.find(' ', start), text.size());
        const std::optional<std::string> number = readableNumber(std::string_view(text).substr(start, blank - start));
        // One token that is not a number leaves the whole string as it was: "2.80
        // 1.5700000524639703" becomes "2.8 1.57", but "f 2.80" is unchanged.
        if (!number)
            return value;
        shown += *number;
        if (blank == text.size())
            return Value(std::move(shown));
        shown += ' ';
        start = blank + 1;
    }
}

Value MetadataConverterImp::to_Version(const Value& value)
{
    std::vector<std::string> parts;
    // Parts come from an array's element descriptions or from a string's whitespace-separated
    // words; any other value gives no parts and comes back unchanged.
    if (value.isArray()) {
        for (const Value& element : value.asArray())
            parts.push_back(element.description());
    } else if (value.isString()) {
        std::istringstream words(value.asString());
        for (std::string word; words >> word;)
            parts.push_back(word);
    }
    // Needs at least two parts, each all digits: ["2","3","1"] or "2 3 1" becomes "2.3.1", while a
    // single part or "2 3 a" comes back unchanged.
    if (parts.size() < 2 || !std::all_of(parts.begin(), parts.end(), [](const std::string& part) {
            return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
        }))
        return value;
    std::string text = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i)
        text += "." + parts[i];
    return Value(text);
}

Value MetadataConverterImp::from_Keywords(const Value& value)
{
    // A value that is not a string is returned as it is, not wrapped in a list.
    if (!value.isString())
        return value;
    // The set drops duplicate keywords and sorts the rest.
    std::set<std::string> keywords;
    const std::string& text = value.asString();
    std::size_t start = 0;
    // Running until start passes the end takes the piece after the last comma, and empty pieces
    // (",," or a trailing comma) are skipped. Blanks are kept, so "b, a" gives " a" and "b", with
    // " a" sorted first.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        if (comma > start)
            keywords.insert(text.substr(start, comma - start));
        start = comma + 1;
    }
    // A string holding no keyword still gives an empty array, never the string.
    Value list = Value::array();
    for (const std::string& keyword : keywords)
        list.append(keyword);
    return list;
}

Value MetadataConverterImp::to_ExifShutterSpeedValue(const Value& value)
{
    // Nominal times of whole APEX steps -5 to 11, at index tv + 5: step 7 is "1/125" rather than
    // the exact 1/128.
    static constexpr std::array<const char*, 17> kTimes = {"30", "15", "8", "4", "2", "1", "1/2", "1/4", "1/8",
                                                           "1/15", "1/30", "1/60", "1/125", "1/250", "1/500", "1/1000", "1/2000"};
    const std::optional<int> tv = apexStep(value);
    if (!tv)
        return value;
    std::string time;
    // Beyond the table, times are computed powers of two: step -6 gives "64" and step 12 gives
    // "1/4096".
    if (*tv < -5)
        time = format("%0.0f", std::exp2(-*tv));
    else if (*tv > 11)
        time = format("1/%0.0f", std::exp2(*tv));
    else
        time = kTimes[std::size_t(*tv + 5)];
    // The time, whether from the table or computed, goes into the translated "%@ s".
    return format(translated("%@ s", "to_ExifShutterSpeedValue:"), time);
}

Value MetadataConverterImp::to_ExifApertureValue(const Value& value) { return apertureText(value); }

Value MetadataConverterImp::to_ExifMaxApertureValue(const Value& value) { return apertureText(value); }

Value MetadataConverterImp::to_ExifBrightnessValue(const Value& value)
{
    // Nominal levels of whole brightness steps -2 to 5, at index bv + 2: step 0 is "1".
    static constexpr std::array<const char*, 8> kLevels = {"1/4", "1/2", "1", "2", "4", "8", "15", "30"};
    const std::optional<int> bv = apexStep(value);
    if (!bv)
        return value;
    // Step 6 gives "64" and step -3 gives "1/8"; the result carries no unit.
    if (*bv > 5)
        return format("%0.0f", std::exp2(*bv));
    if (*bv < -2)
        return format("1/%0.0f", std::exp2(-*bv));
    return kLevels[std::size_t(*bv + 2)];
}

Value MetadataConverterImp::to_ExifExposureTime(const Value& value)
{
    static constexpr const char* kSelector = "to_ExifExposureTime:";
    // A number value passes through; only a string is read and formatted.
    if (!value.isString())
        return value;
    const std::optional<double> t = numberOf(value);
    // "0.004" has reciprocal 250 and is shown as "1/250 s"; times of a second or more, and strings
    // that are no number, fall through to the plain form, so "2" gives "2 s".
    if (t && *t > 0 && *t < 1) {
        const double reciprocal = 1 / *t;
        const double whole = std::round(reciprocal);
        // Only a time whose reciprocal is (nearly) whole is a fraction of a second: 0.4 s is
        // not 1/3 s.
        if (std::fabs(reciprocal - whole) < 0.001)
            return format(translated("1/%0.0f s", kSelector), whole);
    }
    // readableNumbers trims the digits of the plain form, so "0.40000001" gives "0.4 s".
    return format(translated("%@ s", kSelector), readableNumbers(value));
}

Value MetadataConverterImp::to_ExifISOSpeedRating(const Value& value)
{
    return stringInto(value, "ISO %@", "to_ExifISOSpeedRating:");
}

// Only a string becomes "ƒ/..."; it already holds the f-number, so no APEX table is used.
Value MetadataConverterImp::to_ExifFNumber(const Value& value) { return value.isString() ? fNumberText(value) : value; }

Value MetadataConverterImp::to_ExifExposureBiasValue(const Value& value)
{
    return stringInto(value, "%@ eV", "to_ExifExposureBiasValue:");
}

Value MetadataConverterImp::to_ExifFocalLength(const Value& value)
{
    return stringInto(value, "%@ mm", "to_ExifFocalLength:");
}

Value MetadataConverterImp::to_ExifColorSpace(const Value& value)
{
    return enumerated(value, kColorSpaces, "to_ExifColorSpace:");
}

Value MetadataConverterImp::to_ExifExposureProgram(const Value& value)
{
    return enumerated(value, kExposurePrograms, "to_ExifExposureProgram:");
}

Value MetadataConverterImp::to_ExifMeteringMode(const Value& value)
{
    return enumerated(value, kMeteringModes, "to_ExifMeteringMode:");
}

Value MetadataConverterImp::to_ExifFlash(const Value& value) { return enumerated(value, kFlashes, "to_ExifFlash:"); }

Value MetadataConverterImp::to_ExifLightSource(const Value& value)
{
    return enumerated(value, kLightSources, "to_ExifLightSource:");
}

Value MetadataConverterImp::to_ExifSensingMethod(const Value& value)
{
    return enumerated(value, kSensingMethods, "to_ExifSensingMethod:");
}

Value MetadataConverterImp::to_ExifCustomRendered(const Value& value)
{
    return enumerated(value, kCustomRendered, "to_ExifCustomRendered:");
}

Value MetadataConverterImp::to_ExifExposureMode(const Value& value)
{
    return enumerated(value, kExposureModes, "to_ExifExposureMode:");
}

Value MetadataConverterImp::to_ExifWhiteBalance(const Value& value)
{
    return enumerated(value, kWhiteBalances, "to_ExifWhiteBalance:");
}

Value MetadataConverterImp::to_ExifSceneCaptureType(const Value& value)
{
    return enumerated(value, kSceneCaptureTypes, "to_ExifSceneCaptureType:");
}

Value MetadataConverterImp::to_ExifGainControl(const Value& value)
{
    return enumerated(value, kGainControls, "to_ExifGainControl:");
}

Value MetadataConverterImp::to_ExifContrast(const Value& value) { return enumerated(value, kContrasts, "to_ExifContrast:"); }

Value MetadataConverterImp::to_ExifSaturation(const Value& value)
{
    return enumerated(value, kSaturations, "to_ExifSaturation:");
}

Value MetadataConverterImp::to_ExifSharpness(const Value& value)
{
    return enumerated(value, kSharpnesses, "to_ExifSharpness:");
}

Value MetadataConverterImp::to_ExifSubjectDistanceRange(const Value& value)
{
    return enumerated(value, kSubjectDistanceRanges, "to_ExifSubjectDistanceRange:");
}

Value MetadataConverterImp::to_TIFFPhotometricInterpretation(const Value& value)
{
    return enumerated(value, kPhotometricInterpretations, "to_TIFFPhotometricInterpretation:");
}

// Shown as the TIFF wording of which side row 0 and column 0 lie on, not as a turn.
Value MetadataConverterImp::to_TIFFOrientation(const Value& value)
{
    return enumerated(value, kOrientations, "to_TIFFOrientation:");
}

Value MetadataConverterImp::to_TIFFResolutionUnit(const Value& value)
{
    return enumerated(value, kResolutionUnits, "to_TIFFResolutionUnit:");
}

Value MetadataConverterImp::to_ExifFocalPlaneResolutionUnit(const Value& value)
{
    // Uses the same unit codes as TIFFResolutionUnit, under its own selector.
    return enumerated(value, kResolutionUnits, "to_ExifFocalPlaneResolutionUnit:");
}

Ref<MetadataConverterBridge> MetadataConverterBridge::converterForID(std::string_view identifier)
{
    const MetadataConverterImp::Entry* entry = MetadataConverterImp::entryForID(identifier);
    // An unknown identifier still gives a bridge, one holding null functions in both directions.
    return makeRef<MetadataConverterBridge>(entry ? entry->to : nullptr, entry ? entry->from : nullptr);
}

Ref<MetadataConverterProtocol> MetadataConverterBase::converterForID(std::string_view identifier)
{
    // Delegates to the bridge, so both lookups read the one kConverters table.
    return MetadataConverterBridge::converterForID(identifier);
}

} // namespace vistel
