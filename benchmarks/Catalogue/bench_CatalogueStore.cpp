// The catalogue's hot paths:
//   - re-filing one child of a 20,000-child folder in 8 cached filter-mask lists (the result
//     application does it for every changed file; goal: well under 1 ms);
//   - listing a large folder into the catalogue: 100,000 items inserted with the batched saves
//     of the result application, beside the same rows written by plain prepared statements in
//     one transaction, then a restart up to the first listing of that folder (goal: at most
//     1 KiB of resident memory per listed item);
//   - what the user enters in a catalogue of 50,000 pictures, 10,000 of them rated: a rating
//     saved on its own, a thousand times, and a restart up to the first listing; the record of
//     it made again, and how long the main thread is held for it.
// The catalogue file lives in a temporary Application Support folder.

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/MediaDatabase.h"
#include "Catalogue/UserDataRecord.h"
#include "BenchmarkSupport.h"
#include "Platform/RunLoop.h"

namespace vistel {
namespace {

using bench::ScratchCatalogue;
using bench::residentBytes;

std::string childName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%06d.JPG", i);
    return name;
}

void fill(FileSystemItemMO& item, int i)
{
    item.setValid(true);
    item.setDecodable(i % 10 != 0);
    item.setSize(1000000 + i);
    item.setType(std::string("public.jpeg"));
    item.setModificationDate(Date {1.7e9 + i});
}

void BM_RefileOneChild(benchmark::State& state)
{
    ScratchCatalogue scratch;
    auto database = MediaDatabase::create();
    MediaDatabase::setDefaultMediaDatabase(database.get());
    auto root = database->createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
    const int children = 20000;
    std::vector<Ref<FileSystemItemMO>> items;
    for (int i = 0; i < children; ++i) {
        auto item = root->createChildWithName(childName(i), MediaDatabase::EntityFile, i % 5 != 0);
        fill(*item, i);
        items.push_back(item);
    }
    const int masks[] = {kMaskAll,         1 + 16 + 8,      1 + 16 + 8 + 64,      1 + 2 + 16 + 8,
                         1 + 16 + 4 + 8 + 512, 2 + 16 + 8, 1 + 16 + 32 + 8 + 64, 16 + 1 + 4 + 256 + 512};
    for (int mask : masks)
        root->childrenWithMask(mask);
    std::size_t next = 0;
    for (auto _ : state) {
        FileSystemItemMO& child = *items[next];
        child.setVisible(!child.visible());
        root->updateObjectInCache(&child);
        benchmark::DoNotOptimize(root->cacheByMask(kMaskAll)); // a read files a waiting child
        next = (next + 7919) % items.size();
    }
    state.counters["lists"] = static_cast<double>(std::size(masks));
    MediaDatabase::setDefaultMediaDatabase(nullptr);
}
BENCHMARK(BM_RefileOneChild)->Unit(benchmark::kMicrosecond);

void BM_InsertHundredThousandAndRelist(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        ScratchCatalogue scratch;
        std::string path;
        // The catalogue, saving as the result application does.
        const auto start = Clock::now();
        {
            auto database = MediaDatabase::create();
            MediaDatabase::setDefaultMediaDatabase(database.get());
            path = database->databaseURL();
            auto root = database->createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
            root->setUuid("root");
            for (int i = 0; i < count; ++i) {
                auto item = root->createChildWithName(childName(i), MediaDatabase::EntityFile, true);
                fill(*item, i);
                database->noteAndSaveChanges();
            }
            database->saveChanges();
            MediaDatabase::setDefaultMediaDatabase(nullptr);
        }
        const double catalogueMs = ms(Clock::now() - start);

        // The same rows through plain prepared statements, one transaction, in a copy of the schema.
        const std::string plainPath = scratch.folder() + "/plain.sqlite";
        const std::string schema = "sqlite3 '" + path + "' .schema | grep -v sqlite_sequence | sqlite3 '" + plainPath + "'";
        if (std::system(schema.c_str()) != 0)
            state.SkipWithError("sqlite3 command failed");
        sqlite3* db = nullptr;
        sqlite3_open(plainPath.c_str(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        const auto plainStart = Clock::now();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO Element(Z_ENT, name, parent, flags, size, type, modificationDate) "
                           "VALUES('File', ?, 1, ?, ?, 'public.jpeg', ?)",
                           -1, &insert, nullptr);
        for (int i = 0; i < count; ++i) {
            const std::string name = childName(i);
            sqlite3_bind_text(insert, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 2, i % 10 != 0 ? 0x17 : 0x07);
            sqlite3_bind_int64(insert, 3, 1000000 + i);
            sqlite3_bind_double(insert, 4, 1.7e9 + i);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        const double plainMs = ms(Clock::now() - plainStart);
        sqlite3_close(db);

        // A restart up to the first listing of the folder.
        const long residentBefore = residentBytes();
        const auto reopenStart = Clock::now();
        auto database = MediaDatabase::create();
        MediaDatabase::setDefaultMediaDatabase(database.get());
        auto root = database->objectExistingForUUID("root");
        const long listed = root ? static_cast<long>(root->childrenWithMask(kMaskAll).size()) : 0;
        const double reopenMs = ms(Clock::now() - reopenStart);
        const long residentAfter = residentBytes();
        if (listed != count)
            state.SkipWithError("the listing lost items");

        state.SetIterationTime(catalogueMs / 1000.0);
        state.counters["catalogue_ms"] = catalogueMs;
        state.counters["plain_ms"] = plainMs;
        state.counters["ratio"] = catalogueMs / plainMs;
        state.counters["relist_ms"] = reopenMs;
        state.counters["resident_B_per_item"] = static_cast<double>(residentAfter - residentBefore) / count;
        MediaDatabase::setDefaultMediaDatabase(nullptr);
    }
}
BENCHMARK(BM_InsertHundredThousandAndRelist)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One pass of the main loop, without waiting.
void passOfTheMainLoop()
{
    RunLoop::current()->runMode(NSDefaultRunLoopMode, RunLoop::Clock::now() - std::chrono::seconds(1));
}

// What the user enters, in a catalogue of 50,000 pictures (50 folders of 1,000) of which 10,000
// (every fifth) are rated and keyworded: made, saved as the result application saves, with a
// pass of the main loop after each folder, and closed once what is written in the background
// beside it (the record of what the user entered, made again) is in place.
constexpr int Folders = 50, PerFolder = 1000;

void makeFiftyThousandPictures()
{
    auto database = MediaDatabase::create();
    MediaDatabase::setDefaultMediaDatabase(database.get());
    auto root = database->createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
    root->setUuid("root");
    for (int f = 0; f < Folders; ++f) {
        auto folder = root->createChildWithName("folder " + std::to_string(f), MediaDatabase::EntityFolder, true);
        for (int i = 0; i < PerFolder; ++i) {
            auto item = folder->createChildWithName(childName(i), MediaDatabase::EntityFile, true);
            fill(*item, i);
            if (i % 5 == 0) {
                item->setDatabaseRating(Value(std::to_string(1 + i % 5)));
                item->setAttributesValues(std::nullopt, {"trip", "year " + std::to_string(2000 + f)}, kTagKeywords, false);
            }
            database->noteAndSaveChanges();
        }
        passOfTheMainLoop();
    }
    database->saveChanges();
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         database->remakingUserDataRecord() && std::chrono::steady_clock::now() < until; ::usleep(1000))
        passOfTheMainLoop();
    MediaDatabase::setDefaultMediaDatabase(nullptr);
}

// What the user enters, in a catalogue of 50,000 pictures (50 folders of 1,000) of which 10,000
// are rated and keyworded: 1,000 pictures rated one after another, each rating saved on its own
// (as the idle save saves a rating that comes alone), half of them rated for the first time in
// the first round; then a restart up to the first listing of a folder. Five rounds of both, on
// one catalogue; the medians (the machine's noise is large beside a save of some 0.1 ms).
void BM_RateAThousandOfFiftyThousand(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    // The main thread's processor time too: what a busy machine's other processes leave out.
    auto threadMs = [] {
        timespec now {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    };
    constexpr int Rounds = 5;
    for (auto _ : state) {
        ScratchCatalogue scratch;
        makeFiftyThousandPictures();
        std::vector<double> rateMs, startMs, rateCpuMs, startCpuMs;
        for (int round = 0; round < Rounds; ++round) {
            const auto startStart = Clock::now();
            const double startCpu = threadMs();
            auto database = MediaDatabase::create();
            MediaDatabase::setDefaultMediaDatabase(database.get());
            auto root = database->objectExistingForUUID("root");
            auto shown = database->childOf(root.get(), "folder " + std::to_string(7 + round));
            if (!shown || static_cast<int>(shown->childrenWithMask(kMaskAll).size()) != PerFolder)
                state.SkipWithError("the listing lost items");
            startMs.push_back(ms(Clock::now() - startStart));
            startCpuMs.push_back(threadMs() - startCpu);
            // A thousand pictures, twenty of each folder: every other one rated already.
            std::vector<Ref<FileSystemItemMO>> pictures;
            for (int f = 0; f < Folders; ++f) {
                auto folder = database->childOf(root.get(), "folder " + std::to_string(f));
                for (int i = 0; i < 20; ++i)
                    pictures.push_back(database->childOf(folder.get(), childName(i * 5 + (i % 2))));
            }
            const auto rateStart = Clock::now();
            const double rateCpu = threadMs();
            for (std::size_t p = 0; p < pictures.size(); ++p) {
                pictures[p]->setDatabaseRating(Value(std::to_string(1 + (p + std::size_t(round)) % 5)));
                database->saveChanges();
            }
            rateMs.push_back(ms(Clock::now() - rateStart));
            rateCpuMs.push_back(threadMs() - rateCpu);
            MediaDatabase::setDefaultMediaDatabase(nullptr);
        }
        std::uintmax_t besideBytes = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.folder()))
            if (entry.path().filename().string().find(".userdata") != std::string::npos)
                besideBytes += entry.file_size();
        state.SetIterationTime(median(rateMs) / 1000.0);
        state.counters["rate_1000_ms"] = median(rateMs);
        state.counters["rate_1000_cpu_ms"] = median(rateCpuMs);
        state.counters["start_ms"] = median(startMs);
        state.counters["start_cpu_ms"] = median(startCpuMs);
        state.counters["record_bytes"] = static_cast<double>(besideBytes);
    }
}
BENCHMARK(BM_RateAThousandOfFiftyThousand)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The record of what the user entered beside that catalogue, made again, and how long the main
// thread is held for it. The rated pictures are rated again one by one, each rating saved on its
// own in a pass of the main loop of its own (as the idle save saves a rating that comes alone),
// until the record outgrew what it describes and was made again twice (it shrank), and a few
// hundred saves more: the longest pass, the median one, and the longest of the passes in which
// the record shrank and of the ones after them (where a record made again on the main thread
// holds it, and where the main thread hears of one made in the background). Then the record is
// removed and the catalogue started again: the record is begun anew beside a catalogue that
// holds data, and its snapshot, written once the catalogue's pages are found sound, is made
// while the main loop goes on: the longest pass of the loop until it is whole is its hold.
void BM_RecordMadeAgainAtTenThousandRated(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    auto threadMs = [] {
        timespec now {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    };
    // The longest of the passes measured, in time and in the main thread's processor time.
    struct Longest {
        double ms = 0, cpuMs = 0;
    };
    for (auto _ : state) {
        ScratchCatalogue scratch;
        makeFiftyThousandPictures();
        auto database = MediaDatabase::create();
        MediaDatabase::setDefaultMediaDatabase(database.get());
        const std::string record = MediaDatabase::userDataRecordPath(database->databaseURL());
        auto root = database->objectExistingForUUID("root");
        std::vector<Ref<FileSystemItemMO>> rated;
        for (int f = 0; f < Folders; ++f) {
            auto folder = database->childOf(root.get(), "folder " + std::to_string(f));
            for (int i = 0; i < PerFolder; i += 5)
                rated.push_back(database->childOf(folder.get(), childName(i)));
        }
        std::vector<double> passMs;
        Longest save, remade;
        int madeAgain = 0, after = 0;
        bool shrank = false;
        std::uintmax_t size = std::filesystem::file_size(record);
        for (std::size_t p = 0; after < 500 && p < 20 * rated.size(); ++p) {
            const auto start = Clock::now();
            const double startCpu = threadMs();
            rated[(p * 7919) % rated.size()]->setDatabaseRating(Value(std::to_string(1 + (p / rated.size() + 1) % 5)));
            database->saveChanges();
            passOfTheMainLoop();
            passMs.push_back(ms(Clock::now() - start));
            const Longest took {passMs.back(), threadMs() - startCpu};
            const std::uintmax_t now = std::filesystem::file_size(record);
            if (took.ms > save.ms)
                save = took;
            if ((shrank || now < size) && took.ms > remade.ms)
                remade = took;
            shrank = now < size;
            madeAgain += shrank;
            after += madeAgain >= 2;
            size = now;
        }
        if (madeAgain < 2)
            state.SkipWithError("the record was not made again");
        std::sort(passMs.begin(), passMs.end());
        MediaDatabase::setDefaultMediaDatabase(nullptr);
        rated.clear();
        root = nullptr;
        database = nullptr;

        std::filesystem::remove(record);
        database = MediaDatabase::create();
        MediaDatabase::setDefaultMediaDatabase(database.get());
        Longest snapshot;
        if (!database->checkStoreInBackground())
            state.SkipWithError("the catalogue's pages are not checked");
        for (const auto until = Clock::now() + std::chrono::seconds(120);
             Clock::now() < until && !UserDataRecord::readFile(record).whole(); ::usleep(2000)) {
            const auto start = Clock::now();
            const double startCpu = threadMs();
            passOfTheMainLoop();
            if (ms(Clock::now() - start) > snapshot.ms)
                snapshot = {ms(Clock::now() - start), threadMs() - startCpu};
        }
        if (!UserDataRecord::readFile(record).whole())
            state.SkipWithError("the record was not made whole");
        MediaDatabase::setDefaultMediaDatabase(nullptr);

        state.SetIterationTime(save.ms / 1000.0);
        state.counters["saves"] = double(passMs.size());
        state.counters["save_median_ms"] = passMs[passMs.size() / 2];
        state.counters["save_longest_ms"] = save.ms;
        state.counters["save_longest_cpu_ms"] = save.cpuMs;
        state.counters["remade_pass_ms"] = remade.ms;
        state.counters["remade_pass_cpu_ms"] = remade.cpuMs;
        state.counters["snapshot_hold_ms"] = snapshot.ms;
        state.counters["snapshot_hold_cpu_ms"] = snapshot.cpuMs;
    }
}
BENCHMARK(BM_RecordMadeAgainAtTenThousandRated)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vistel

int main(int argc, char** argv)
{
    vistel::RunLoop::recordMainThread();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
