/*
 * Table-driven tests of two groups of text accessors. The camera table runs each string through
 * all five NSStringDevices accessors at once. One row therefore states the volume flag, camera
 * flag, identifier, camera prefix and remaining path for a single text. The URL table checks
 * protocol and host from NSURLExtentions the same way, and each row's name becomes its test name
 * through test::CaseName(). A separate test pins how the identifier parser treats digits that
 * overflow or stop early.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/NSStringDevices.h"
#include "Platform/NSURLExtentions.h"
#include "TestSupport.h"

namespace vistel {
namespace {

using std::nullopt;
using Text = std::optional<std::string>;

// A nullopt in devicePath or pathWithoutDevice means the accessor returns no value at all, which
// is not the same as an empty string: compare HostAfterTwoSlashesAlone (empty path) with NoHost
// (no camera prefix).
struct CameraPathCase {
    const char* name;
    const char* text;
    bool isVolume;
    bool isCamera;
    std::int64_t deviceID;
    Text devicePath;
    Text pathWithoutDevice;
};

class CameraPathTable : public ::testing::TestWithParam<CameraPathCase> { };

// Every accessor runs on every row, so a row that is no camera path also proves the camera
// accessors answer 0 and nullopt for it.
TEST_P(CameraPathTable, AnswersEveryAccessor)
{
    const CameraPathCase& c = GetParam();
    EXPECT_EQ(NSStringDevices::isVolumePath(c.text), c.isVolume);
    EXPECT_EQ(NSStringDevices::isICADevicePath(c.text), c.isCamera);
    EXPECT_EQ(NSStringDevices::icaDeviceID(c.text), c.deviceID);
    EXPECT_EQ(NSStringDevices::icaDevicePath(c.text), c.devicePath);
    EXPECT_EQ(NSStringDevices::icaPathWithoutDevice(c.text), c.pathWithoutDevice);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CameraPathTable,
    ::testing::Values(
        CameraPathCase {"CameraAlone", "ICA:/41", false, true, 41, "ICA:/41", "/41"},
        CameraPathCase {"FileOnTheCamera", "ICA:/41/DSC0001.JPG", false, true, 41, "ICA:/41", "/41/DSC0001.JPG"},
        // Names the camera reports stay byte for byte: no query, fragment or escapes.
        CameraPathCase {"SpaceAndHashInAName", "ICA:/41/My Photo #1.JPG", false, true, 41, "ICA:/41", "/41/My Photo #1.JPG"},
        CameraPathCase {"PercentAndQuestionMarkInAName", "ICA:/41/100%?x.jpg", false, true, 41, "ICA:/41", "/41/100%?x.jpg"},
        CameraPathCase {"EscapeInANameStaysAsItIs", "ICA:/41/%41.jpg", false, true, 41, "ICA:/41", "/41/%41.jpg"},
        CameraPathCase {"AccentedName", "ICA:/41/Été à Zürich.jpg", false, true, 41, "ICA:/41", "/41/Été à Zürich.jpg"},
        // An authority keeps its own host; a colon in the first component ends the host.
        CameraPathCase {"HostAfterTwoSlashes", "ICA://41/x", false, true, 41, "ICA:/41", "/x"},
        CameraPathCase {"HostAfterTwoSlashesAlone", "ICA://41", false, true, 41, "ICA:/41", ""},
        CameraPathCase {"ColonEndsTheHost", "ICA:/41:7/x", false, true, 41, "ICA:/41", "/41:7/x"},
        // Identifiers are signed 32-bit values written with %d.
        CameraPathCase {"SmallestIdentifier", "ICA:/-2147483648/a.jpg", false, true, -2147483648LL, "ICA:/-2147483648", "/-2147483648/a.jpg"},
        // A camera path without a host names no camera.
        CameraPathCase {"NoHost", "ICA:/", false, true, 0, nullopt, "/"},
        CameraPathCase {"EmptyHostBeforeThePath", "ICA:///41/x", false, true, 0, nullopt, "/41/x"},
        // The scheme is case-sensitive and must be followed by ":/".
        CameraPathCase {"LowerCaseScheme", "ica:/41", false, false, 0, nullopt, nullopt},
        CameraPathCase {"LowerCaseSchemeWithAFile", "ica:/41/x", false, false, 0, nullopt, nullopt},
        CameraPathCase {"LongerScheme", "ICAX:/41", false, false, 0, nullopt, nullopt},
        CameraPathCase {"SchemeWithoutSlash", "ICA:41", false, false, 0, nullopt, nullopt},
        CameraPathCase {"RelativePath", "IMG/x", false, false, 0, nullopt, nullopt},
        CameraPathCase {"VolumePath", "/Volumes/Card/x", true, false, 0, nullopt, nullopt},
        CameraPathCase {"CameraTextInsideAVolumePath", "/Volumes/ICA:/41", true, false, 0, nullopt, nullopt},
        CameraPathCase {"EmptyText", "", false, false, 0, nullopt, nullopt}),
    test::CaseName());

// nullopt means the accessor found no scheme, or no host.
struct UrlCase {
    const char* name;
    const char* text;
    Text protocol;
    Text host;
};

class UrlTextTable : public ::testing::TestWithParam<UrlCase> { };

TEST_P(UrlTextTable, ProtocolAndHost)
{
    const UrlCase& c = GetParam();
    EXPECT_EQ(NSURLExtentions::protocol(c.text), c.protocol);
    EXPECT_EQ(NSURLExtentions::hostReplaced(c.text), c.host);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UrlTextTable,
    ::testing::Values(UrlCase {"PlainPath", "/usr/bin", nullopt, nullopt},
                      UrlCase {"EmptyScheme", ":/x", nullopt, nullopt},
                      UrlCase {"EmptyText", "", nullopt, nullopt},
                      UrlCase {"QueryAndFragment", "http://example.org/a?b#c", "http", "example.org"},
                      UrlCase {"UserAndPort", "ftp://user@files.example.org:21/pub", "ftp", "files.example.org"},
                      UrlCase {"AnyScheme", "scheme://rest", "scheme", "rest"},
                      UrlCase {"QueryRightAfterTheHost", "http://example.org?q=1", "http", "example.org"},
                      UrlCase {"FileWithoutHost", "file:///tmp/x", "file", nullopt},
                      UrlCase {"CameraPath", "ICA:/41/a:b/c", "ICA", "41"},
                      UrlCase {"NoSlashesAfterTheScheme", "mailto:someone", nullopt, nullopt}),
    test::CaseName());

// The digits after "ICA:/" are read as a signed number that clamps to the 64-bit limits instead of
// wrapping. Reading stops at the first non-digit (12 from "12abc"), and the result is 0 when no
// digit starts the component.
TEST(CameraPathIdentifier, OutOfRangeDigitsSaturateInsteadOfOverflowing)
{
    EXPECT_EQ(NSStringDevices::icaDeviceID("ICA:/99999999999999999999999/x"), INT64_MAX);
    EXPECT_EQ(NSStringDevices::icaDeviceID("ICA:/-99999999999999999999999/x"), INT64_MIN);
    EXPECT_EQ(NSStringDevices::icaDeviceID("ICA:/12abc/x"), 12);
    EXPECT_EQ(NSStringDevices::icaDeviceID("ICA:/abc/x"), 0);
}

} // namespace
} // namespace vistel
