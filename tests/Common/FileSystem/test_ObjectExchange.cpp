/*
 * Tests two routines over FSRef. MakeUniqueTemporaryName builds dot-prefixed names from a counter
 * and skips names already taken. ExchangeObjectsCompat swaps the contents of two files while each
 * name keeps its mode, user attributes and access time. ScopedExchangeTestHooks chooses between
 * the one-step system exchange and the step-by-step fallback, and its step callback can return
 * IOError at a chosen ExchangeStep. After such a failure, Snapshot checks contents, mode,
 * attributes, inode and modification time to prove both files came back unchanged, and an
 * unprivileged child repeats this with a read-only destination.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Common/FileSystem/FSRef.h"
#include "Common/FileSystem/NSStringFSRef.h"
#include "Common/FileSystem/ObjectExchange.h"
#include "FileSystemFixtures.h"
#include "Platform/FilePaths.h"
#include "TestSupport.h"

namespace vistel {
namespace {

using test::ScratchFolder;

// ---- temporary names -------------------------------------------------------------------------

struct NameCase {
    const char* name;
    // This is the counter's value before the call. The generated name uses the next value.
    std::uint32_t counter;
    // The taken name is written into the second folder, so the routine must check that folder too.
    const char* taken; // a name already in the second folder, or nullptr
    const char* expected;
};

class TemporaryNames : public ::testing::TestWithParam<NameCase> { };

// A name is a dot followed by 7 hex digits (28 bits) of the incremented counter. For example,
// 0x1FFFFFFE becomes 0x1FFFFFFF, whose low 28 bits are FFFFFFF, and 0x1FFFFFFF becomes 0x20000000,
// whose low bits are 0. With .0000011 taken at counter 0x10, the routine moves on to .0000012.
TEST_P(TemporaryNames, UseBits27To0OfTheNextCounterValueAndSkipTakenNames)
{
    const NameCase& c = GetParam();
    ScratchFolder first;
    ScratchFolder second;
    if (c.taken)
        test::writeFile(second / c.taken, "");
    FSRef firstRef;
    FSRef secondRef;
    ASSERT_EQ(makeFSRef(first.path(), firstRef), status::NoError);
    ASSERT_EQ(makeFSRef(second.path(), secondRef), status::NoError);

    std::atomic<std::uint32_t> counter {c.counter};
    std::string name;
    // This overload takes the counter explicitly, so each case starts from its own value.
    ASSERT_EQ(MakeUniqueTemporaryName(counter, firstRef, secondRef, name), status::NoError);
    EXPECT_EQ(name, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Counters, TemporaryNames,
                         ::testing::Values(NameCase {"CounterAtZero", 0, nullptr, ".0000001"},
                                           NameCase {"CounterInTheMiddle", 0x0ABCDEF0, nullptr, ".ABCDEF1"},
                                           NameCase {"LastBeforeTheBitsWrap", 0x1FFFFFFE, nullptr, ".FFFFFFF"},
                                           NameCase {"BitsWrapToZero", 0x1FFFFFFF, nullptr, ".0000000"},
                                           NameCase {"TakenNameIsSkipped", 0x10, ".0000011", ".0000012"}),
                         test::CaseName());

// Four threads draw names from the overload without an explicit counter. The set of all names must
// be as large as the total count, so no name repeats and no call failed.
TEST(TemporaryNamesAcrossThreads, NeverRepeatWithinTheProcess)
{
    ScratchFolder folder;
    FSRef ref;
    ASSERT_EQ(makeFSRef(folder.path(), ref), status::NoError);
    const int threads = 4;
    const int perThread = test::scaled(500, 50000);
    std::vector<std::vector<std::string>> names(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                std::string name;
                if (MakeUniqueTemporaryName(ref, ref, name) == status::NoError)
                    names[t].push_back(name);
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    std::set<std::string> all;
    for (const auto& list : names)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), std::size_t(threads * perThread));
}

TEST(TemporaryNamesErrors, MissingFolder)
{
    ScratchFolder folder;
    FSRef ref;
    ASSERT_EQ(makeFSRef(folder.path(), ref), status::NoError);
    // gone copies every field of a valid reference and changes only the path, which points at a
    // folder that does not exist.
    FSRef gone = ref;
    gone.path = folder / "gone";
    std::string name;
    EXPECT_EQ(MakeUniqueTemporaryName(ref, gone, name), status::NoSuchObject);
}

// ---- exchange --------------------------------------------------------------------------------

// Everything that must be back as it was when an exchange fails.
struct Snapshot {
    std::string contents;
    mode_t mode;
    std::map<std::string, std::string> attributes;
    ino_t inode;
    timespec modified;

    // The stat result is ignored. For a missing file st stays zeroed and the comparison fails on
    // the other fields.
    static Snapshot of(const std::string& path)
    {
        struct stat st {};
        ::stat(path.c_str(), &st);
        // The mode is masked to permission bits. The inode records which file object is at the
        // path, not only what it holds.
        return {test::readFile(path), mode_t(st.st_mode & 07777), test::userAttributes(path), st.st_ino, st.st_mtim};
    }
    // Matching inodes prove the original file is back at its name rather than a copy, and the
    // timestamps must match to the nanosecond.
    friend bool operator==(const Snapshot& a, const Snapshot& b)
    {
        return a.contents == b.contents && a.mode == b.mode && a.attributes == b.attributes
            && a.inode == b.inode && a.modified.tv_sec == b.modified.tv_sec
            && a.modified.tv_nsec == b.modified.tv_nsec;
    }
};

void setTimes(const std::string& path, time_t accessed, time_t modified)
{
    // Only whole seconds are set. Index 0 is the access time and index 1 the modification time, as
    // utimensat expects.
    const timespec times[2] = {{accessed, 0}, {modified, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Two files, in one folder or in two, with their own contents, modes, attributes and times.
class ExchangeFixture {
public:
    // Every property differs between the two files so that each swap shows: source contents with
    // mode 0640, atime 1000 and mtime 2000; destination contents with the given mode, atime 3000
    // and mtime 4000. If the first setxattr fails, no attributes are set and attributesSupported
    // stays false.
    explicit ExchangeFixture(bool separateFolders, mode_t destinationMode = 0604)
        : sourcePath(a_ / "source.jpg"), destinationPath((separateFolders ? b_ : a_) / "destination.jpg")
    {
        test::writeFile(sourcePath, "source contents", 0640);
        test::writeFile(destinationPath, "the destination's contents", 0644);
        attributesSupported = ::setxattr(sourcePath.c_str(), "user.tag", "source", 6, 0) == 0;
        if (attributesSupported) {
            ::setxattr(destinationPath.c_str(), "user.tag", "destination", 11, 0);
            ::setxattr(destinationPath.c_str(), "user.only-destination", "1", 1, 0);
        }
        ::chmod(destinationPath.c_str(), destinationMode);
        // The times are set after every write above, which would otherwise replace them.
        setTimes(sourcePath, 1000, 2000);
        setTimes(destinationPath, 3000, 4000);
        // The references are made last so they describe the files as prepared. The return values
        // are not checked.
        makeFSRef(sourcePath, source);
        makeFSRef(destinationPath, destination);
    }

    std::set<std::string> sourceFolderNames() const { return test::namesIn(a_.path()); }
    std::set<std::string> destinationFolderNames() const
    {
        // The destination's folder is a_ or b_, depending on separateFolders.
        return test::namesIn(parentFolderPath(destinationPath));
    }

    // a_ and b_ are declared before sourcePath and destinationPath because those initializers read
    // them, and members initialize in declaration order.
    ScratchFolder a_;
    ScratchFolder b_;
    std::string sourcePath;
    std::string destinationPath;
    FSRef source;
    FSRef destination;
    bool attributesSupported = false;
};

struct ExchangeRoute {
    // When true, forceFallback makes the step-by-step route run instead of the one-step exchange.
    bool forceFallback;
    bool separateFolders;
};

// "SystemExchange_OneFolder", "StepByStep_TwoFolders", ...
std::string routeName(const ExchangeRoute& route)
{
    return std::string(route.forceFallback ? "StepByStep" : "SystemExchange")
        + (route.separateFolders ? "_TwoFolders" : "_OneFolder");
}

class ExchangeObjects : public ::testing::TestWithParam<ExchangeRoute> { };

// After a successful exchange, each path holds the other file's contents and modification time but
// keeps its own mode, attributes and access time. Neither folder gains or loses a name.
TEST_P(ExchangeObjects, SwapsContentsWhileNamesKeepTheirInfo)
{
    ExchangeFixture files(GetParam().separateFolders);
    // No step callback is given, so only the route is forced.
    ScopedExchangeTestHooks hooks({GetParam().forceFallback, {}});
    const auto sourceNames = files.sourceFolderNames();
    const auto destinationNames = files.destinationFolderNames();
    const auto sourceAttributes = test::userAttributes(files.sourcePath);
    const auto destinationAttributes = test::userAttributes(files.destinationPath);

    FSRef newSource;
    FSRef newDestination;
    ASSERT_EQ(ExchangeObjectsCompat(files.source, files.destination, &newSource, &newDestination), status::NoError);

    // The access time belongs to the name, the modification time to the contents it dates.
    // (Read before the contents are, which would touch the access time.)
    struct stat st {};
    ASSERT_EQ(::stat(files.sourcePath.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000);
    EXPECT_EQ(st.st_mtim.tv_sec, 4000);

    EXPECT_EQ(test::readFile(files.sourcePath), "the destination's contents");
    EXPECT_EQ(test::readFile(files.destinationPath), "source contents");
    EXPECT_EQ(test::modeOf(files.sourcePath), 0640u);
    EXPECT_EQ(test::modeOf(files.destinationPath), 0604u);
    EXPECT_EQ(test::userAttributes(files.sourcePath), sourceAttributes);
    EXPECT_EQ(test::userAttributes(files.destinationPath), destinationAttributes);
    EXPECT_EQ(files.sourceFolderNames(), sourceNames);
    EXPECT_EQ(files.destinationFolderNames(), destinationNames);

    // The new references name what each path holds now.
    EXPECT_EQ(newSource.path, files.sourcePath);
    EXPECT_EQ(newDestination.path, files.destinationPath);
    // Each new reference names the object that moved to its path. newSource is the former
    // destination, and newDestination is the former source.
    EXPECT_TRUE(newSource.sameObject(files.destination));
    EXPECT_TRUE(newDestination.sameObject(files.source));
    EXPECT_EQ(NSStringFSRef::stringWithFSRef(newSource), files.sourcePath);
    EXPECT_EQ(NSStringFSRef::stringWithFSRef(newDestination), files.destinationPath);
    // The original source reference, whose path now holds a different object, no longer converts
    // to a path.
    EXPECT_EQ(NSStringFSRef::stringWithFSRef(files.source), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Routes, ExchangeObjects,
                         ::testing::Values(ExchangeRoute {false, false}, ExchangeRoute {false, true},
                                           ExchangeRoute {true, false}, ExchangeRoute {true, true}),
                         [](const auto& info) { return routeName(info.param); });

struct FaultCase {
    ExchangeRoute route;
    ExchangeStep failingStep;
};

class ExchangeFaults : public ::testing::TestWithParam<FaultCase> { };

TEST_P(ExchangeFaults, FailingStepLeavesBothFilesAsTheyWere)
{
    const FaultCase& c = GetParam();
    ExchangeFixture files(c.route.separateFolders);
    const Snapshot source = Snapshot::of(files.sourcePath);
    const Snapshot destination = Snapshot::of(files.destinationPath);
    const auto sourceNames = files.sourceFolderNames();
    const auto destinationNames = files.destinationFolderNames();

    std::vector<ExchangeStep> reached;
    // Every step is recorded, and IOError is returned only at the chosen step. The routine must
    // stop there and pass that error back.
    ScopedExchangeTestHooks hooks({c.route.forceFallback, [&](ExchangeStep step) {
                                       reached.push_back(step);
                                       return step == c.failingStep ? status::IOError : status::NoError;
                                   }});
    FSRef newSource;
    FSRef newDestination;
    EXPECT_EQ(ExchangeObjectsCompat(files.source, files.destination, &newSource, &newDestination), status::IOError);

    ASSERT_FALSE(reached.empty());
    EXPECT_EQ(reached.back(), c.failingStep);
    // Matching snapshots, including the inode, show that every step before the failure was undone.
    // Unchanged folder names show that no temporary names remain.
    EXPECT_TRUE(Snapshot::of(files.sourcePath) == source);
    EXPECT_TRUE(Snapshot::of(files.destinationPath) == destination);
    EXPECT_EQ(files.sourceFolderNames(), sourceNames);
    EXPECT_EQ(files.destinationFolderNames(), destinationNames);
    // On failure the output references are set back to the inputs.
    EXPECT_EQ(newSource, files.source);
    EXPECT_EQ(newDestination, files.destination);
}

std::vector<FaultCase> faultCases()
{
    std::vector<FaultCase> cases;
    // The system route can fail at three steps and the fallback at six, each in one folder and in
    // two, giving (3 + 6) * 2 = 18 cases.
    for (bool separate : {false, true}) {
        for (ExchangeStep step : {ExchangeStep::SystemExchange, ExchangeStep::SetSourceObjectInfo,
                                  ExchangeStep::SetDestinationObjectInfo})
            cases.push_back({{false, separate}, step});
        for (ExchangeStep step : {ExchangeStep::MoveSourceAside, ExchangeStep::MoveDestinationAside,
                                  ExchangeStep::SetSourceObjectInfo, ExchangeStep::SetDestinationObjectInfo,
                                  ExchangeStep::RenameSourceObject, ExchangeStep::RenameDestinationObject})
            cases.push_back({{true, separate}, step});
    }
    return cases;
}

const char* stepName(ExchangeStep step)
{
    switch (step) {
    case ExchangeStep::SystemExchange: return "SystemExchange";
    case ExchangeStep::MoveSourceAside: return "MoveSourceAside";
    case ExchangeStep::MoveDestinationAside: return "MoveDestinationAside";
    case ExchangeStep::SetSourceObjectInfo: return "SetSourceObjectInfo";
    case ExchangeStep::SetDestinationObjectInfo: return "SetDestinationObjectInfo";
    case ExchangeStep::RenameSourceObject: return "RenameSourceObject";
    case ExchangeStep::RenameDestinationObject: return "RenameDestinationObject";
    }
    // The return after the switch covers values outside the listed steps.
    return "UnknownStep";
}

// "StepByStep_TwoFolders_FailsAt_MoveSourceAside", ...
INSTANTIATE_TEST_SUITE_P(Steps, ExchangeFaults, ::testing::ValuesIn(faultCases()), [](const auto& info) {
    return routeName(info.param.route) + "_FailsAt_" + stepName(info.param.failingStep);
});

TEST(ExchangeErrors, RefusesWhatCannotBeExchanged)
{
    ScratchFolder folder;
    test::writeFile(folder / "file", "x");
    ASSERT_EQ(::mkdir((folder / "folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("file", (folder / "link").c_str()), 0);
    FSRef file, dir, link;
    ASSERT_EQ(makeFSRef(folder / "file", file), status::NoError);
    ASSERT_EQ(makeFSRef(folder / "folder", dir), status::NoError);
    ASSERT_EQ(makeFSRef(folder / "link", link), status::NoError);

    FSRef a, b;
    // A folder or a symlink is refused with NotAFile in either argument position.
    EXPECT_EQ(ExchangeObjectsCompat(file, dir, &a, &b), status::NotAFile);
    EXPECT_EQ(ExchangeObjectsCompat(link, file, &a, &b), status::NotAFile);
    // Null output pointers are refused with ParameterError, even when both references name the
    // same file.
    EXPECT_EQ(ExchangeObjectsCompat(file, file, nullptr, &b), status::ParameterError);
    EXPECT_EQ(ExchangeObjectsCompat(file, file, &a, nullptr), status::ParameterError);

    test::writeFile(folder / "other", "y");
    FSRef other;
    ASSERT_EQ(makeFSRef(folder / "other", other), status::NoError);
    test::writeFile(folder / "replacement", "z");
    // Renaming replacement over other puts a different file at the name the reference was made
    // for.
    ASSERT_EQ(::rename((folder / "replacement").c_str(), (folder / "other").c_str()), 0);
    // The reference no longer matches what is at its path, so the exchange answers NoSuchObject
    // and leaves file untouched.
    EXPECT_EQ(ExchangeObjectsCompat(file, other, &a, &b), status::NoSuchObject);
    EXPECT_EQ(test::readFile(folder / "file"), "x");
}

TEST(ExchangeErrors, FilesOnDifferentVolumes)
{
    test::ScopedTmpfs volume;
    if (!volume.mounted())
        VISTEL_SKIP_UNAVAILABLE() << "cannot mount a tmpfs here: " << std::strerror(volume.error);
    ScratchFolder folder;
    test::writeFile(folder / "here", "here");
    test::writeFile(volume.path() + "/there", "there");
    FSRef here, there, a, b;
    ASSERT_EQ(makeFSRef(folder / "here", here), status::NoError);
    ASSERT_EQ(makeFSRef(volume.path() + "/there", there), status::NoError);
    // Both routes must refuse files on different volumes with DifferentVolumes and leave both
    // contents unchanged.
    for (bool forceFallback : {false, true}) {
        ScopedExchangeTestHooks hooks({forceFallback, {}});
        EXPECT_EQ(ExchangeObjectsCompat(here, there, &a, &b), status::DifferentVolumes);
    }
    EXPECT_EQ(test::readFile(folder / "here"), "here");
    EXPECT_EQ(test::readFile(volume.path() + "/there"), "there");
}

constexpr const char* UnprivilegedExchangeVariable = "VISTEL_EXCHANGE_AS_USER";

// As a user, who may change attributes only of files they may write: a locked (read-only)
// destination must come out of the exchange, or of a failed one, exactly as before.
TEST(ExchangeAsUser, LockedDestination)
{
    std::string why;
    if (!test::canRunAsNobody(why))
        VISTEL_SKIP_UNAVAILABLE() << why;
    // Mode 0777 lets the unprivileged child write its output file into the folder.
    ScratchFolder folder(0777);
    std::string log;
    // The child runs the UnprivilegedExchange tests with the variable set to "1" and writes its
    // output to output.txt. log is printed if the child fails.
    EXPECT_TRUE(test::runAsNobody("UnprivilegedExchange.*", UnprivilegedExchangeVariable, "1",
                                  folder / "output.txt", log))
        << log;
}

// Runs only in the child that ExchangeAsUser starts (hence disabled).
TEST(UnprivilegedExchange, DISABLED_LockedDestination)
{
    if (!std::getenv(UnprivilegedExchangeVariable))
        GTEST_SKIP() << "started by ExchangeAsUser.LockedDestination only";
    // The child must not be root, since root would bypass the read-only mode under test.
    ASSERT_NE(::geteuid(), 0u);

    for (bool forceFallback : {false, true}) {
        SCOPED_TRACE(forceFallback ? "through temporary names" : "one-step exchange");
        {
            // The destination has mode 0444. A successful exchange must give it the source
            // contents while it stays 0444 and keeps its own attributes.
            ExchangeFixture files(true, 0444);
            const auto sourceAttributes = test::userAttributes(files.sourcePath);
            const auto destinationAttributes = test::userAttributes(files.destinationPath);
            ScopedExchangeTestHooks hooks({forceFallback, {}});
            FSRef newSource, newDestination;
            ASSERT_EQ(ExchangeObjectsCompat(files.source, files.destination, &newSource, &newDestination),
                      status::NoError);
            EXPECT_EQ(test::modeOf(files.sourcePath), 0640u);
            EXPECT_EQ(test::modeOf(files.destinationPath), 0444u);
            EXPECT_EQ(test::userAttributes(files.sourcePath), sourceAttributes);
            EXPECT_EQ(test::userAttributes(files.destinationPath), destinationAttributes);
            EXPECT_EQ(test::readFile(files.destinationPath), "source contents");
        }
        {
            ExchangeFixture files(true, 0444);
            const Snapshot source = Snapshot::of(files.sourcePath);
            const Snapshot destination = Snapshot::of(files.destinationPath);
            // The failing step is the last one the fault table lists for each route, so the undo
            // has to restore info on the read-only destination as well.
            const ExchangeStep last = forceFallback ? ExchangeStep::RenameDestinationObject
                                                    : ExchangeStep::SetDestinationObjectInfo;
            ScopedExchangeTestHooks hooks({forceFallback, [last](ExchangeStep step) {
                                               return step == last ? status::IOError : status::NoError;
                                           }});
            FSRef newSource, newDestination;
            EXPECT_EQ(ExchangeObjectsCompat(files.source, files.destination, &newSource, &newDestination),
                      status::IOError);
            EXPECT_TRUE(Snapshot::of(files.sourcePath) == source);
            EXPECT_TRUE(Snapshot::of(files.destinationPath) == destination);
        }
    }
}

} // namespace
} // namespace vistel
