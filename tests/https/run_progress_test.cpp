// The progress that an update run reports to its caller against real servers: each entry with its
// name, growing bytes within the size the server announced, the last report of an entry's
// transfer with all of it, one call at a time; and the lines of the entry at hand written while
// its transfer goes, not once it has ended.

#include "core/progress_log.h"
#include "files.h"
#include "https_fixture.h"
#include "published_release.h"
#include "veri/list_loading.h"
#include "veri/update_run.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace telmorax::veri {
namespace {

using telmorax::testing::httpsFixture;
using telmorax::testing::Published;
namespace fs = std::filesystem;

// Returns bytes that gzip cannot make much smaller, so that every file has a size of its own.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// Returns the size of the served (compressed) file name.gz below the document root.
std::int64_t servedSize(const std::string& name) {
    for (const auto& item : fs::recursive_directory_iterator(telmorax::testing::docroot())) {
        if (item.path().filename() == name + ".gz") {
            return static_cast<std::int64_t>(item.file_size());
        }
    }
    ADD_FAILURE() << name << ".gz is not served";
    return -1;
}

// What a run told its caller, and the lines it wrote, in the order they came.
struct Watched {
    std::vector<RunProgress> reports;
    std::vector<std::string> events; // "line TEXT", or "bytes N PART" for a report of entry N
                                     // with bytes (PART: 1 while not all of them)
    bool overlapped = false;
    std::string error;
};

// Records the lines of the run among the progress reports.
class EventLog final : public LogSink {
public:
    EventLog(Watched& watched, std::mutex& mutex) : watched_(watched), mutex_(mutex) {}
    void writeLine(std::string_view line, LogColour) noexcept override {
        const std::lock_guard<std::mutex> guard(mutex_);
        watched_.events.push_back("line " + std::string(line));
    }

private:
    Watched& watched_;
    std::mutex& mutex_;
};

// Installs the published release from root into a new directory with parallelism, watching it.
Watched installWatched(const std::string& root, settings::RunParallelism parallelism) {
    telmorax::testing::FixtureRun fixture(root);
    fixture.context.useParallelism(parallelism);
    init(fixture.context, "signaturen.json");
    Watched watched;
    std::mutex mutex;
    std::atomic<int> inside{0};
    RunControl control;
    control.progress = [&](const RunProgress& progress) {
        if (inside.fetch_add(1) != 0) {
            watched.overlapped = true;
        }
        {
            const std::lock_guard<std::mutex> guard(mutex);
            watched.reports.push_back(progress);
            if (progress.fileBytes > 0) {
                watched.events.push_back("bytes " + std::to_string(progress.number) +
                                         (progress.fileBytes < progress.fileSize ? " 1" : " 0"));
            }
        }
        inside.fetch_sub(1);
    };
    EventLog events(watched, mutex);
    const ScopedRunLog toEvents(fixture.context, events);
    const telmorax::testing::TemporaryDirectory destination;
    RunReport report;
    try {
        check(fixture.context, destination.corePath(), "de", 2025, false, true, report, control);
    } catch (const ValueError& error) {
        watched.error = error.message();
    }
    return watched;
}

std::vector<Published> publishNoise(int count, std::size_t size) {
    std::vector<Published> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(Published{"p" + std::to_string(i) + ".pyd", "Ort", "", "de", "2025/de",
                                  2025, noise(size + 1000 * static_cast<std::size_t>(i),
                                              static_cast<unsigned>(i + 1)),
                                  "", true});
    }
    telmorax::testing::publish(files);
    return files;
}

// Expects of the reports of a run of files: every entry reported with its name, its bytes
// growing and never beyond its announced size, its last report with the whole served file, the
// run's bytes growing within the sizes known; and no two calls at once.
void expectReportsOf(const Watched& watched, const std::vector<Published>& files) {
    ASSERT_EQ(watched.error, "");
    EXPECT_FALSE(watched.overlapped) << "two calls at once";
    const auto count = static_cast<std::int64_t>(files.size());
    std::int64_t runBytes = 0;
    std::int64_t servedInAll = 0;
    for (std::int64_t number = 1; number <= count; ++number) {
        SCOPED_TRACE("entry " + std::to_string(number));
        const std::string& name = files[static_cast<std::size_t>(number - 1)].name;
        const std::int64_t size = servedSize(name);
        servedInAll += size;
        std::vector<const RunProgress*> mine;
        for (const RunProgress& report : watched.reports) {
            if (report.number == number) {
                mine.push_back(&report);
            }
        }
        ASSERT_FALSE(mine.empty());
        std::int64_t bytes = 0;
        for (const RunProgress* report : mine) {
            EXPECT_EQ(report->count, count);
            EXPECT_EQ(report->fileName, name);
            EXPECT_GE(report->fileBytes, bytes) << "bytes never shrink";
            bytes = report->fileBytes;
            if (report->fileSize >= 0) {
                EXPECT_EQ(report->fileSize, size) << "the Content-Length";
                EXPECT_LE(report->fileBytes, report->fileSize);
            }
            EXPECT_GE(report->runBytes, runBytes) << "the run's bytes never shrink";
            runBytes = report->runBytes;
            if (report->runSize >= 0) {
                EXPECT_LE(report->runBytes, report->runSize);
            } else {
                EXPECT_EQ(report->runBytes, 0) << "bytes without a size known";
            }
            EXPECT_GE(report->runSeconds, report->fileSeconds);
        }
        EXPECT_EQ(mine.back()->fileBytes, size) << "the last report has the whole file";
        EXPECT_EQ(mine.back()->fileSize, size);
    }
    EXPECT_EQ(watched.reports.back().runBytes, servedInAll);
    EXPECT_EQ(watched.reports.back().runSize, servedInAll);
}

std::string nginxRoot() {
    return "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/";
}

std::string pacedRoot() {
    return "https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort) + "/paced/";
}

TEST(RunProgressReports, EachEntryWithItsBytesWithinItsSizeOneFileAtATimeAndSideBySide) {
    const std::vector<Published> files = publishNoise(5, 300'000);
    for (const settings::RunParallelism parallelism :
         {settings::RunParallelism{1, 1}, settings::RunParallelism{8, 4}}) {
        SCOPED_TRACE(std::to_string(parallelism.fetchConnections) + " connections");
        expectReportsOf(installWatched(nginxRoot(), parallelism), files);
    }
}

TEST(RunProgressReports, ASlowTransferIsReportedAsItGrowsAboutTenTimesASecond) {
    // Each file comes in six pieces half a second apart.
    const std::vector<Published> files = publishNoise(2, 120'000);
    const Watched watched = installWatched(pacedRoot(), {8, 4});
    expectReportsOf(watched, files);
    std::vector<std::int64_t> grown;
    for (const RunProgress& report : watched.reports) {
        if (report.number == 1 && report.fileBytes > 0 && report.fileBytes < report.fileSize &&
            (grown.empty() || grown.back() != report.fileBytes)) {
            grown.push_back(report.fileBytes);
        }
    }
    EXPECT_GE(grown.size(), 3u) << "the first file reported on its way, piece by piece";
    // Three seconds a file: at most about ten calls a second, and one per turn and end.
    EXPECT_LE(watched.reports.size(), 2u * 45u);
}

TEST(RunProgressLines, TheUrlLineOfTheEntryAtHandComesBeforeItsFirstBytesWhenFetchedSideBySide) {
    const std::vector<Published> files = publishNoise(2, 120'000);
    const Watched watched = installWatched(pacedRoot(), {8, 4});
    ASSERT_EQ(watched.error, "");
    const std::string url = "line URL " + pacedRoot() + "software/allplan/";
    std::ptrdiff_t urlAt = -1, bytesAt = -1, partAfterUrl = -1;
    for (std::size_t i = 0; i < watched.events.size(); ++i) {
        const std::string& event = watched.events[i];
        const auto at = static_cast<std::ptrdiff_t>(i);
        if (urlAt < 0 && event.rfind(url, 0) == 0 && event.ends_with("/p0.pyd.gz")) {
            urlAt = at;
        }
        if (bytesAt < 0 && event.rfind("bytes 1 ", 0) == 0) {
            bytesAt = at;
        }
        if (urlAt >= 0 && partAfterUrl < 0 && event == "bytes 1 1") {
            partAfterUrl = at;
        }
    }
    ASSERT_GE(urlAt, 0) << "the URL line of the first file";
    ASSERT_GE(bytesAt, 0) << "the first file's bytes reported";
    EXPECT_LT(urlAt, bytesAt) << "the URL line came only after the transfer had begun";
    EXPECT_GT(partAfterUrl, urlAt) << "the URL line came only once the transfer had ended";
}

} // namespace
} // namespace telmorax::veri
