/*
 * Checks that an Outcome holds either a value or a failure with a status and a reason, and that
 * asking it for the side it lacks throws Exception. It also checks that outcomeOfStatus turns the
 * codes of older functions into Outcomes: NoError is a success, while a cancel or a positive code
 * is a failure, and only the cancel reports itself as cancelled.
 */
#include "Platform/Outcome.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vistel {
namespace {

TEST(Outcome, AValueOrAFailureThatSaysWhy)
{
    const Outcome<std::shared_ptr<std::string>> made = std::make_shared<std::string>("picture");
    ASSERT_TRUE(made);
    EXPECT_EQ(made.status(), status::NoError);
    EXPECT_EQ(made->size(), 7u) << "-> reaches through a value that is a pointer";
    EXPECT_THROW((void)made.failure(), Exception);

    const Outcome<std::string> failed = Failure {status::NoCodec, "not a picture"};
    EXPECT_FALSE(failed);
    EXPECT_FALSE(failed.cancelled());
    EXPECT_EQ(failed.status(), status::NoCodec);
    EXPECT_EQ(failed.reason(), "not a picture");
    EXPECT_EQ(failed.valueOr("none"), "none");
    EXPECT_THROW((void)failed.value(), Exception);

    // A failure whose status is NoError is refused when it is built, for a value type and for the
    // empty Outcome<> alike.
    EXPECT_THROW((void)Outcome<int>(Failure {status::NoError, {}}), Exception) << "a failure needs a status";
    EXPECT_THROW((void)Outcome<>(Failure {status::NoError, {}}), Exception);
}

TEST(Outcome, AStatusOfTheOlderFunctions)
{
    EXPECT_TRUE(outcomeOfStatus(status::NoError));
    const Outcome<> cancelled = outcomeOfStatus(status::UserCanceled);
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.cancelled()) << "a cancel is never a success";
    EXPECT_EQ(cancelled.failure().status, status::UserCanceled);
    EXPECT_EQ(outcomeOfStatus(status::PosixNoSpace).status(), status::PosixNoSpace) << "positive codes are failures too";
}

} // namespace
} // namespace vistel
