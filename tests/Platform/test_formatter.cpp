/*
 * Checks formatString and the variadic vistel::format against table rows and against the C
 * library. A parameterised fixture runs each Case, naming the test by the row's name through
 * test::CaseName, and compares formatString's output for the format and its Value arguments. Three
 * suites cover the program's own texts, conversions beyond plain C, and input that turns into the
 * "(?)" placeholder. Further tests check the clamping of huge widths to MaxFormatWidth and the
 * typed convenience form. They compare every flag, width and precision combination with snprintf
 * and check that the decimal point ignores LC_NUMERIC.
 */
#include "Platform/Formatter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace vistel {
namespace {

// Arguments are Values, so one row can mix integers, doubles, strings, arrays and null as a single
// argument list.
struct Case {
    const char* name;
    std::string format;
    std::vector<Value> arguments;
    std::string expected;
};

// Prints just the format string, so a failing parameter is reported by its format rather than as a
// byte dump of the whole struct.
std::ostream& operator<<(std::ostream& stream, const Case& c) { return stream << '"' << c.format << '"'; }

class FormatterCases : public testing::TestWithParam<Case> { };

TEST_P(FormatterCases, FillsAsExpected)
{
    const Case& c = GetParam();
    EXPECT_EQ(formatString(c.format, c.arguments), c.expected);
}

// Texts as the program writes them, and the behaviour of each conversion beyond plain C.
INSTANTIATE_TEST_SUITE_P(ProgramTexts, FormatterCases, testing::Values(
    Case {"PositionalCountsOfASelection", "%3$d of %1$d selected, %2$@ available", {10, "1.0 GB", 2}, "2 of 10 selected, 1.0 GB available"},
    Case {"ItemsAndTheRoomLeft", "%d items, %@ available", {7, "12 MB"}, "7 items, 12 MB available"},
    Case {"OneDecimal", "%.1f KB", {12.34}, "12.3 KB"},
    Case {"OneDecimalOfAnInteger", "%.1f KB", {3}, "3.0 KB"},
    Case {"IntegerWithI", "%i B", {512}, "512 B"},
    Case {"PercentSign", "%%", {}, "%"},
    Case {"PercentAtTheEnd", "100%", {}, "100%"},
    Case {"NoDecimalsRounds", "%0.0f", {2.7}, "3"},
    Case {"WidthAndPrecision", "%2.2f", {3.14159}, "3.14"},
    Case {"ZeroPadded", "%03d", {7}, "007"},
    Case {"LongInteger", "%ld files", {123456789012LL}, "123456789012 files"},
    Case {"DockAreaDescription", "{ZovDockArea 0x%x items{%@}}", {255, "x"}, "{ZovDockArea 0xff items{x}}"},
    Case {"MixedConversionsWithNull", "[%d](%s %s) c=%@", {4, "VIS", "FILE", Value()}, "[4](VIS FILE) c=(null)"},
    Case {"NegativeNumber", "Convertion error %d", {-34}, "Convertion error -34"},
    Case {"OpenFilesQuestion", "Are you sure you want to open %d files?", {6}, "Are you sure you want to open 6 files?"}),
    test::CaseName());

// Worked numbers behind some rows: "%hhd" of 300 keeps the low 8 bits, 300 - 256 = 44, and "%hu"
// of 70000 gives 70000 - 65536 = 4464. "%hhu" of 0x8000000000000101 keeps only 0x01. In "%2$@ %@
// %@" the plain specifiers take arguments 1 and 2 whatever the positional one took, giving "b a
// b". "[%3$.*2$f]" uses argument 2 as precision 1 on 2.25, which rounds to "2.2" as C does.
INSTANTIATE_TEST_SUITE_P(Conversions, FormatterCases, testing::Values(
    // %@ takes any value, as its description.
    Case {"ObjectOfAnArray", "%@", {Value::array({"a", 2})}, "(a, 2)"},
    Case {"ObjectsOfBoolDoubleAndInteger", "%@ %@ %@", {true, 0.5, 42}, "1 0.5 42"},
    Case {"ObjectOfNull", "%@", {Value()}, "(null)"},
    Case {"ObjectWidthOnBothSides", "[%5@|%-5@]", {"ab", "cd"}, "[   ab|cd   ]"},
    Case {"ObjectWidthCountsCharacters", "[%4@]", {"\xC3\xA9t\xC3\xA9"}, "[ \xC3\xA9t\xC3\xA9]"}, // counts characters, not bytes
    Case {"ObjectPrecisionCountsCharacters", "%.2@", {"h\xC3\xA9llo"}, "h\xC3\xA9"},
    // %s: bytes, but a precision never cuts a UTF-8 sequence in two.
    Case {"StringPrecisionKeepsUtf8Whole", "%.2s|", {"a\xC3\xA9"}, "a|"},
    Case {"StringOfNull", "%s", {Value()}, "(null)"},
    // %c: a code point, written as UTF-8, or a one-character string.
    Case {"CharacterCodePoints", "%c%c", {65, 0x263A}, "A\xE2\x98\xBA"},
    Case {"WideCharacterOfAString", "%lc", {"\xC3\xA9"}, "\xC3\xA9"},
    Case {"CharacterWidth", "[%3c]", {'x'}, "[  x]"},
    // Integers and booleans; 32-bit C semantics where the value fits, all 64 bits otherwise.
    Case {"IntegerOfABool", "%d", {true}, "1"},
    Case {"UnsignedAndHexIn32Bits", "%u %x %X", {-1, -1, 255}, "4294967295 ffffffff FF"},
    Case {"LongUnsignedOfMinusOne", "%lu", {-1}, "18446744073709551615"},
    Case {"IntegerBeyond32Bits", "%d", {5000000000LL}, "5000000000"},
    Case {"CharAndShortLengths", "%hhd %hu", {300, 70000}, "44 4464"},
    Case {"LongLongMinimum", "%lld", {std::numeric_limits<long long>::min()}, "-9223372036854775808"},
    // Unsigned values above INT64_MAX keep all their bits.
    Case {"UnsignedAboveInt64Max", "%llu %llx", {std::numeric_limits<unsigned long long>::max(), 0x8000000000000000ull},
          "18446744073709551615 8000000000000000"},
    Case {"UnsignedBitsUnderEveryLength", "%u %d %hhu", {0x8000000000000001ull, std::numeric_limits<unsigned long long>::max(), 0x8000000000000101ull},
          "9223372036854775809 -1 1"},
    Case {"GroupingFlag", "%'d", {1234567}, "1234567"},
    // Integers are fine for floating conversions.
    Case {"ExponentOfAnInteger", "%.2e", {1500}, "1.50e+03"},
    // Width and precision from arguments.
    Case {"WidthFromAnArgument", "[%*d]", {5, 42}, "[   42]"},
    Case {"NegativeWidthFromAnArgumentAlignsLeft", "[%*d]", {-5, 42}, "[42   ]"},
    Case {"NegativePrecisionFromAnArgumentIsTheDefault", "[%.*f]", {-1, 0.5}, "[0.500000]"},
    Case {"PositionalWidth", "[%2$*1$d]", {4, 7}, "[   7]"},
    Case {"PositionalPrecision", "[%3$.*2$f]", {0, 1, 2.25}, "[2.2]"},
    // Positional and plain specifiers mixed: plain ones count on among themselves.
    Case {"PositionalAndPlainMixed", "%2$@ %@ %@", {"a", "b"}, "b a b"},
    Case {"PositionalRepeated", "%1$@%1$@", {"z"}, "zz"},
    Case {"PercentWithWidth", "%5%", {}, "%"}),
    test::CaseName());

// Everything the formatter cannot fill becomes the placeholder; the rest of the text stays.
INSTANTIATE_TEST_SUITE_P(Placeholders, FormatterCases, testing::Values(
    Case {"MissingArgument", "%d", {}, "(?)"},
    Case {"SecondArgumentMissing", "%d and %@", {1}, "1 and (?)"},
    Case {"IntegerOfText", "%d", {"text"}, "(?)"},
    Case {"IntegerOfADouble", "%d", {1.5}, "(?)"},
    Case {"DoubleOfText", "%f", {"1.5"}, "(?)"},
    Case {"StringOfAnInteger", "%s", {3}, "(?)"},
    Case {"StringOfAnArray", "%s", {Value::array({"a"})}, "(?)"},
    Case {"PositionBeyondTheArguments", "%@ %5$@ %@", {"a", "b"}, "a (?) b"},
    Case {"PositionZero", "%0$d", {1}, "(?)"},
    Case {"HugePosition", "%99999999999999999999$d", {1}, "(?)"},
    Case {"WriteBackConversion", "%n", {1}, "(?)"},
    Case {"PointerConversion", "%p|%d", {1}, "(?)|1"},
    Case {"ErrorTextConversion", "%m", {}, "(?)"},
    Case {"ShortDouble", "%hf", {1.0}, "(?)"},
    Case {"LongObject", "%l@", {"a"}, "(?)"},
    Case {"UnfinishedConversion", "x %5", {1}, "x (?)"},
    Case {"UnfinishedFlag", "x %-", {}, "x (?)"},
    Case {"AccentedConversion", "%\xC3\xA9", {1}, "(?)\xC3\xA9"},
    Case {"WidthOfText", "[%*d]", {"wide", 5}, "[(?)]"},
    Case {"WidthWithoutAValue", "[%*d] %d", {3}, "[(?)] (?)"},
    Case {"CharacterZero", "%c", {0}, "(?)"},
    Case {"CharacterSurrogate", "%c", {0xD800}, "(?)"},
    Case {"CharacterBeyondUnicode", "%c", {0x110000}, "(?)"},
    Case {"CharacterOfLongerText", "%c", {"ab"}, "(?)"},
    Case {"CharacterOfADouble", "%c", {2.0}, "(?)"}),
    test::CaseName());

// Widths and precisions far beyond any real text are cut down to MaxFormatWidth rather than
// allocated as asked.
TEST(Formatter, ClampsHugeWidthAndPrecision)
{
    // A width of 999999999 yields exactly MaxFormatWidth characters, right-aligned, so the single
    // digit comes last.
    const std::string wide = formatString("%999999999d", std::vector<Value> {Value(1)});
    EXPECT_EQ(wide.size(), static_cast<std::size_t>(MaxFormatWidth));
    EXPECT_EQ(wide.back(), '1');

    // 2147483648 does not fit in an int, yet the precision is clamped too: MaxFormatWidth digits
    // after the "0.", hence 2 + MaxFormatWidth.
    const std::string precise = vistel::format("%.2147483648f", 0.5);
    EXPECT_EQ(precise.size(), 2u + MaxFormatWidth);

    // INT_MIN as a star width is negative, so it aligns left. Its size is still clamped, giving
    // "x", the padding, then "|" for MaxFormatWidth + 1 characters.
    const std::string starred = vistel::format("%*s|", std::numeric_limits<int>::min(), "x");
    EXPECT_EQ(starred.size(), static_cast<std::size_t>(MaxFormatWidth) + 1);
    EXPECT_EQ(starred.front(), 'x');
}

// Each C++ argument kind is turned into a Value by format itself: size_t, int64_t, float,
// std::string, a C string, a Value and a bool. 0.25f under "%.1f" gives "0.2", rounding the exact
// half to even, and false under "%d" gives "0".
TEST(Formatter, ConvenienceFormTakesEveryArgumentKind)
{
    const std::size_t count = 3;
    const std::int64_t bytes = -7;
    const std::string name = "photo.jpg";
    EXPECT_EQ(vistel::format("%zu %lld %.1f %@ %s %@ %d", count, bytes, 0.25f, name, "c", Value(1), false),
              "3 -7 0.2 photo.jpg c 1 0");
    EXPECT_EQ(vistel::format(std::string("no arguments")), "no arguments");
    EXPECT_EQ(vistel::format(std::string_view("%d%%"), 50), "50%");
}

// For well-formed specifiers with the argument C expects, the output is C's.
template <class T>
void expectSameAsC(const std::string& specifier, T value)
{
    // Large enough for the widest output the tests below produce; -1e300 under a "%f" conversion
    // alone runs past three hundred characters.
    char expected[2048];
    std::snprintf(expected, sizeof expected, specifier.c_str(), value);
    EXPECT_EQ(vistel::format(specifier, value), expected) << "specifier " << specifier;
}

// Returns every subset of the flags, one per bitmask, keeping their order. Five flags give 2^5 =
// 32 sets, from "" for mask 0 to all five. With "-+ 0#", mask 5 (binary 101) gives "- ".
std::vector<std::string> flagSets(std::string_view flags)
{
    std::vector<std::string> sets;
    for (unsigned mask = 0; mask < (1u << flags.size()); ++mask) {
        std::string set;
        for (std::size_t bit = 0; bit < flags.size(); ++bit)
            if (mask & (1u << bit))
                set += flags[bit];
        sets.push_back(set);
    }
    return sets;
}

// An empty string leaves the width or precision out. A lone "." is a precision of zero in C.
const std::vector<std::string> Widths = {"", "1", "6", "14"};
const std::vector<std::string> Precisions = {"", ".", ".0", ".3", ".9"};

// Each of 32 flag sets times 4 widths, 5 precisions and 6 conversions runs over seven int values
// and then 64-bit values. The unsigned conversions get their value cast to unsigned so that
// snprintf receives the type it expects.
TEST(Formatter, IntegersMatchC)
{
    const std::vector<int> values = {0, 1, -1, 42, -4242, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
    for (const std::string& flags : flagSets("-+ 0#"))
        for (const std::string& width : Widths)
            for (const std::string& precision : Precisions)
                for (char conversion : std::string("diuoxX")) {
                    const bool isSigned = conversion == 'd' || conversion == 'i';
                    if (flags.find('#') != std::string::npos && (isSigned || conversion == 'u'))
                        continue; // '#' is undefined for these in C
                    const std::string spec = "%" + flags + width + precision;
                    for (int value : values) {
                        if (isSigned)
                            expectSameAsC(spec + conversion, value);
                        else
                            expectSameAsC(spec + conversion, static_cast<unsigned>(value));
                    }
                    // 0x123456789A needs more than 32 bits, so the "ll" rows reach the 64-bit
                    // path. It is negated for signed conversions. 0xFEDCBA9876543210 sets the top
                    // bit, which an unsigned conversion must keep.
                    const long long big = 0x123456789ALL;
                    if (isSigned) {
                        expectSameAsC(spec + "ll" + conversion, -big);
                    } else {
                        expectSameAsC(spec + "ll" + conversion, static_cast<unsigned long long>(big));
                        expectSameAsC(spec + "ll" + conversion, 0xFEDCBA9876543210ull);
                    }
                }
}

// The values cover signed zero, infinity, NaN, the smallest denormal and magnitudes far enough
// apart that %g switches between fixed and exponent form.
TEST(Formatter, FloatingMatchesC)
{
    const std::vector<double> values = {0.0, -0.0, 0.1, 1.5, -2.25, 1234567.891, 1e-7, 6.02e23, -1e300,
                                        std::numeric_limits<double>::infinity(), std::nan(""),
                                        std::numeric_limits<double>::denorm_min()};
    for (const std::string& flags : flagSets("-+ 0#"))
        for (const std::string& width : Widths)
            for (const std::string& precision : Precisions)
                for (char conversion : std::string("fFeEgGaA"))
                    for (double value : values)
                        expectSameAsC("%" + flags + width + precision + conversion, value);
}

// Only the "-" flag is tried, as C gives the others no defined meaning for %s. The precision rows
// also cut texts short.
TEST(Formatter, StringsMatchC)
{
    for (const std::string flags : {"", "-"})
        for (const std::string& width : Widths)
            for (const std::string& precision : Precisions)
                for (const char* text : {"", "a", "photo.jpg", "a rather long file name"})
                    expectSameAsC("%" + flags + width + precision + "s", text);
}

TEST(Formatter, DecimalPointIsAlwaysAPoint)
{
    // Copied into a std::string because the pointer setlocale returns may be overwritten by the
    // calls below.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    bool switched = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            switched = true;
            break;
        }
    if (!switched)
        VISTEL_SKIP_UNAVAILABLE() << "no locale with a decimal comma installed";
    const std::string text = vistel::format("%.1f %g", 1.5, 2.5);
    // The locale is restored before the check, so later tests run under the previous one whether
    // or not this one fails.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(text, "1.5 2.5");
}

} // namespace
} // namespace vistel
