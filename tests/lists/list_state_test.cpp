// The one writer of the state file of accepted signature lists: the merge of a record into what
// is stored, under the file's lock.

#include "core/errors.h"
#include "core/paths.h"
#include "files.h"
#include "lists/list_state.h"
#include "platform/filesystem.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace telmorax::lists {
namespace {

using telmorax::testing::TemporaryDirectory;

// The listing is sorted here so that it can be compared with a fixed vector, whatever order
// listDirectory returns.
std::vector<std::string> sortedNames(std::string_view directory) {
    std::vector<std::string> names = platform::listDirectory(directory);
    std::sort(names.begin(), names.end());
    return names;
}

// The record and its "Kopie" are read apart from each other: a copy that breaks a rule is dropped,
// and version 7, signed, must still come out. A copy stands or falls with its "Liste", which needs
// a digest of the right form and a validator within bounds.
TEST(ListStateRecord, AKeptCopyIsReadWhenItIsSoundAndItsRecordByTodaysFieldsAlways) {
    // Sixty-four capital letters is a digest form that is accepted. One case below swaps the first
    // for a small c, and that alone loses the copy.
    const std::string digest(64, 'C');
    // The ETag's own quotation marks belong to its value, so they are escaped in the JSON and the
    // parsed etag is three characters long, "e" with its quotes.
    const std::string file = "{\"ETag\": \"\\\"e\\\"\", \"Keccak256\": \"" + digest + "\"}";
    struct Case {
        std::string kept; // the value of "Kopie"; empty: none
        std::optional<KeptCopy> copy;
    };
    // The logo carries a Last-Modified time and no digest, and is still expected in the copy; the
    // demand for a digest is tested on the list.
    KeptCopy full;
    full.list = KeptFile{"\"e\"", "", digest};
    full.signature = KeptFile{"\"e\"", "", digest};
    full.logo = KeptFile{"", "Sat, 02 Jan 2027 07:00:00 GMT", ""};
    KeptCopy listOnly;
    listOnly.list = full.list;
    for (const Case& c : std::vector<Case>{
             {"", std::nullopt}, // a record of the old form
             {"{\"Liste\": " + file + ", \"Signatur\": " + file +
                  ", \"Logo\": {\"Last-Modified\": \"Sat, 02 Jan 2027 07:00:00 GMT\"}}",
              full},
             {"{\"Liste\": " + file + ", \"Sp\u00e4ter\": 1}", listOnly}, // a later field
             {"{\"Signatur\": " + file + "}", std::nullopt},         // no list
             {"{\"Liste\": {\"ETag\": \"e\", \"Keccak256\": \"c" + digest.substr(1) + "\"}}",
              std::nullopt}, // a digest of another form
             {"{\"Liste\": {\"Keccak256\": \"" + digest + "\"}}", std::nullopt}, // no validator
             {"{\"Liste\": {\"ETag\": \"" + std::string(1025, 'e') + "\", \"Keccak256\": \"" +
                  digest + "\"}}",
              std::nullopt}, // beyond the bound
             {"{\"Liste\": {\"ETag\": \"a\\nb\", \"Keccak256\": \"" + digest + "\"}}",
              std::nullopt}, // a control byte
             {"{\"Liste\": {\"ETag\": 5, \"Keccak256\": \"" + digest + "\"}}", std::nullopt},
             {"[]", std::nullopt},
             {"{}", std::nullopt},
         }) {
        // With kept empty the member "Kopie" is left out altogether, which is how a record without
        // a copy looks. Otherwise kept goes in as raw JSON, so a case can also supply a wrong type
        // such as [].
        const std::string text =
            "{\"Server\": {\"https://h/\": {\"Listenversion\": 7, \"Signiert\": true" +
            (c.kept.empty() ? std::string() : ", \"Kopie\": " + c.kept) + "}}}";
        const ListStateFile parsed = parseListStateFile(text);
        EXPECT_EQ(parsed.records, (ListStates{{"https://h/", {7, true}}})) << c.kept;
        // A bad copy must not push its record among the unreadable ones, since recordListState
        // refuses to write over those.
        EXPECT_TRUE(parsed.unreadableRecords.empty()) << c.kept;
        const auto copy = parsed.copies.find("https://h/");
        // A root without an entry in copies is turned into nullopt, so one comparison covers both
        // the kept and the dropped copies.
        EXPECT_EQ(copy != parsed.copies.end() ? std::optional<KeptCopy>(copy->second)
                                              : std::nullopt,
                  c.copy)
            << c.kept;
        // What is read is written back in the same form.
        EXPECT_EQ(parseListStateFile(listStateFileText(parsed)), parsed) << c.kept;
    }
}

// The two fields merge independently: the version is the larger of the two and the flag is set if
// either side has it. So {5, true} with {5, false} gives {5, true}, although the later record was
// unsigned.
TEST(ListStateRecord, TheMergeKeepsTheHigherVersionAndSignedOnceEitherWas) {
    struct Case {
        AcceptedLists stored;
        AcceptedLists record;
        AcceptedLists merged;
    };
    for (const Case& c : std::vector<Case>{
             {{9, true}, {3, false}, {9, true}},  // a late run of an older list lowers nothing
             {{3, false}, {9, true}, {9, true}},  // a newer list raises both
             {{5, true}, {5, false}, {5, true}},  // signed stays signed
             {{0, false}, {0, true}, {0, true}},  // signed once either was
             {{7, false}, {2, false}, {7, false}},
             {{0, false}, {0, false}, {0, false}},
         }) {
        // The cases carry no names, so the message prints both inputs to tell which one failed.
        EXPECT_EQ(mergedState(c.stored, c.record), c.merged)
            << c.stored.highestVersion << "/" << c.stored.signedSeen << " + "
            << c.record.highestVersion << "/" << c.record.signedSeen;
    }
}

// Three merges against a stored file: one that must change nothing, one that raises both fields,
// and one for a root not stored yet. Each call has to carry the other roots over, because the file
// holds them together.
TEST(ListStateRecord, ARecordMergesIntoWhatIsStoredAndKeepsTheOtherRoots) {
    const TemporaryDirectory directory;
    // The test never creates the TELMORAX directory, so the first write has to make it.
    const std::string file = joinPath(directory.corePath(), "TELMORAX\\signaturlisten.json");
    writeListStates(file, {{"https://a.example/", {9, true}}, {"https://b.example/", {2, false}}});
    // A run that accepted version 3 a while ago writes after another run accepted 9.
    recordListState(file, "https://a.example/", {3, false});
    // Here the stored {2, false} loses in both fields and becomes {5, true}.
    recordListState(file, "https://b.example/", {5, true});
    recordListState(file, "https://c.example/", {1, true});
    EXPECT_EQ(parseListStates(platform::readWholeFile(file)),
              (ListStates{{"https://a.example/", {9, true}},
                          {"https://b.example/", {5, true}},
                          {"https://c.example/", {1, true}}}));
    EXPECT_EQ(sortedNames(directoryPart(file)),
              (std::vector<std::string>{"signaturlisten.json", "signaturlisten.json.lock"}))
        << "the lock file stays beside the state file, no temporary file is left";
}

// Returns a kept write of list (signed by signature) with the ETag etag for version.
KeptListWrite keptWrite(const std::string& list, const std::string& signature,
                        const std::string& etag, std::int64_t version) {
    // The digests stay empty on purpose. The tests later take them from the stored file, so
    // recordListState has to work them out from the bytes it is given.
    KeptListWrite write;
    write.copy.list = KeptFile{etag, "", ""};
    // The signature's tag differs from the list's, "9"s beside "9", so the two files of a copy
    // cannot be mistaken for each other in a comparison.
    write.copy.signature = KeptFile{etag + "s", "", ""};
    write.listBytes = list;
    write.signatureBytes = signature;
    write.listVersion = version;
    return write;
}

// Three writes for one root: version 9 with a copy, then a late 5, then 9 again without
// validators. The copy follows the version of the list it came from, so the 5 must touch neither
// the record nor the files, while the second 9 may replace what is there.
TEST(ListStateRecord, AKeptCopyGoesBesideTheStateFileAndALaterRunOfAnOlderListKeepsTheNewerOne) {
    const TemporaryDirectory directory;
    const std::string file = joinPath(directory.corePath(), "TELMORAX\\signaturlisten.json");
    const std::string root = "https://a.example/";
    // The path is worked out from the state file, the root and a suffix, without the version.
    // Versions 9 and 5 therefore share one file name, and a late write that went ahead would
    // destroy the newer bytes.
    const std::string listPath = keptFilePath(file, root, keptListSuffix);
    const std::string signaturePath = keptFilePath(file, root, keptSignatureSuffix);
    EXPECT_EQ(directoryPart(listPath), joinPath(directoryPart(file), "Signaturlisten-Kopien"));

    recordListState(file, root, {9, true}, keptWrite("list nine", "sig nine", "\"9\"", 9));
    ListStateFile stored = parseListStateFile(platform::readWholeFile(file));
    // This has to stop the test: operator[] below would insert an empty copy for a missing root,
    // and its list is then dereferenced.
    ASSERT_TRUE(stored.copies.contains(root));
    // Taken as a copy because stored is overwritten by the later reads, and those are compared
    // with this state.
    const KeptCopy nine = stored.copies[root];
    EXPECT_EQ(nine.list->etag, "\"9\"");
    EXPECT_EQ(readKeptBytes(listPath, nine.list->digest, 100), "list nine");
    EXPECT_EQ(readKeptBytes(signaturePath, nine.signature->digest, 100), "sig nine");
    // "list nine" is 9 bytes long, so it passes a bound of 100 and fails one of 5; beyond the
    // bound nothing is returned, not a shortened text.
    EXPECT_EQ(readKeptBytes(listPath, nine.list->digest, 5), std::nullopt) << "beyond the bound";
    // The bytes are checked against the digest asked for, so a file that does not belong to the
    // record counts as no copy.
    EXPECT_EQ(readKeptBytes(listPath, nine.signature->digest, 100), std::nullopt)
        << "another digest";

    // A run that accepted version 5 a while ago writes after another run kept 9.
    recordListState(file, root, {5, true}, keptWrite("list five", "sig five", "\"5\"", 5));
    stored = parseListStateFile(platform::readWholeFile(file));
    // The whole copy is compared, so neither a tag nor a digest of the older run may have slipped
    // in.
    EXPECT_EQ(stored.copies[root], nine);
    EXPECT_EQ(stored.records[root], (AcceptedLists{9, true}));
    // The bytes are read again with the old digest: an unchanged record would be of no use if the
    // file beside it had been overwritten with "list five".
    EXPECT_EQ(readKeptBytes(listPath, nine.list->digest, 100), "list nine");

    // A server that now sends no validators: the copy and its files go.
    recordListState(file, root, {9, true}, KeptListWrite{{}, "", "", 9});
    // The write carried version 9 again, so an equal version is enough to change the copy; only a
    // lower one is held back.
    stored = parseListStateFile(platform::readWholeFile(file));
    EXPECT_FALSE(stored.copies.contains(root));
    // Dropping the copy must not drop the record, or the root could go back to an older or
    // unsigned list.
    EXPECT_EQ(stored.records[root], (AcceptedLists{9, true}));
    EXPECT_FALSE(platform::pathExists(listPath));
    EXPECT_FALSE(platform::pathExists(signaturePath));
}

// Cleaning up must not sweep the directory for temporary files, because another writer may still
// hold one open there.
TEST(ListStateRecord, ATemporaryFileInTheMakingIsLeftAlone) {
    const TemporaryDirectory directory;
    const std::string file = joinPath(directory.corePath(), "signaturlisten.json");
    recordListState(file, "https://a.example/", {1, true});
    // A file of this process in the making, as another writer of a run would have it open.
    platform::StagedFile other(directory.corePath());
    // The staged file has content but is never moved to its final name, so it is still lying there
    // while the second record is written.
    other.write("in the making");
    recordListState(file, "https://a.example/", {2, true});
    EXPECT_TRUE(platform::isFile(other.path())) << "another writer's temporary file was deleted";
    EXPECT_EQ(parseListStates(platform::readWholeFile(file)),
              (ListStates{{"https://a.example/", {2, true}}}));
}

// Broken JSON of normal size is replaced by the new record. That differs from a file beyond the
// bound or a directory at the path, where the write throws.
TEST(ListStateRecord, AnUnreadableStoredFileIsTakenAsEmpty) {
    const TemporaryDirectory directory;
    const std::string file = joinPath(directory.corePath(), "signaturlisten.json");
    // The text breaks off after the colon, as a file cut short would.
    telmorax::testing::writeFile(directory.path() / "signaturlisten.json", "{\"Server\": ");
    recordListState(file, "https://a.example/", {4, true});
    EXPECT_EQ(parseListStates(platform::readWholeFile(file)),
              (ListStates{{"https://a.example/", {4, true}}}));
}

// An empty path must fail before the lock is taken, since a name built from it, such as ".lock",
// would be relative and land in the current directory.
TEST(ListStateRecord, WithoutAPlaceForTheStateFileNothingIsWrittenAnywhere) {
    const TemporaryDirectory directory;
    // The current directory is moved to an empty one first, so that a stray file would show in the
    // listing below.
    const telmorax::testing::ScopedCurrentDirectory current(directory.path());
    EXPECT_THROW(recordListState("", "https://a.example/", {1, true}), OSError);
    EXPECT_THROW(writeListStates("", {{"https://a.example/", {1, true}}}), OSError);
    EXPECT_EQ(platform::listDirectory("."), std::vector<std::string>{})
        << "no lock file and no state file in the current directory";
}

// Twenty threads each write a root of their own and one shared root. If reading, merging and
// writing did not happen under one lock, a thread could write back an old state and lose another's
// root or lower the shared version.
TEST(ListStateRecord, WritersOnThreadsOfOneProcessLoseNoRecordAndNeverLowerAVersion) {
    const TemporaryDirectory directory;
    const std::string file = joinPath(directory.corePath(), "TELMORAX\\signaturlisten.json");
    constexpr int writerCount = 20;
    // The threads spin on this flag until they have all been created, so that their writes overlap
    // instead of running one after another.
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < writerCount; ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the threads, which are joined below.
        writers.emplace_back([&, i] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            // An exception that leaves a thread's function ends the process, so a failure is
            // counted here and checked after the join.
            try {
                recordListState(file, "https://mirror" + std::to_string(i) + ".example/",
                                {i + 1, i % 3 == 0});
                // As 7 and 20 have no common factor, the versions are 1 to 20, each once and out
                // of order: i = 0, 1, 2, 3 give 1, 8, 15, 2. The highest, 20, comes from i = 17,
                // so the last thread started does not write it.
                recordListState(file, "https://shared.example/", {(i * 7) % writerCount + 1, false});
            } catch (const Error&) {
                ++failures;
            }
        });
    }
    go = true;
    // Joining comes before the file and the counter are read; before that a writer could still be
    // at work.
    for (std::thread& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(failures.load(), 0);
    const ListStates states = parseListStates(platform::readWholeFile(file));
    // Twenty roots of their own and the shared one make 21. A lost update would show as a smaller
    // number.
    ASSERT_EQ(states.size(), static_cast<std::size_t>(writerCount + 1)) << "every root kept";
    for (int i = 0; i < writerCount; ++i) {
        const auto state = states.find("https://mirror" + std::to_string(i) + ".example/");
        ASSERT_NE(state, states.end()) << i;
        EXPECT_EQ(state->second, (AcceptedLists{i + 1, i % 3 == 0})) << i;
    }
    EXPECT_EQ(states.at("https://shared.example/"), (AcceptedLists{writerCount, false}))
        << "the highest version written";
}

// A log that keeps its lines.
struct KeptLines final : LogSink {
    // The view is copied into a string, as the text behind it need not outlive the call. The
    // colour is not kept.
    void writeLine(std::string_view line, LogColour) noexcept override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

// A stored file with mixed spellings and bad records goes through one write. Afterwards the
// spellings share a key, and the bad records are still there under the names they had.
TEST(ListStateRecord, RecordsUnderOldSpellingsGoIntoTheOneKeyAndBadRecordsStayAsTheyWere) {
    const TemporaryDirectory directory;
    const std::string file = joinPath(directory.corePath(), "signaturlisten.json");
    // The first two records are one root in two spellings, and the third and fifth have versions
    // that cannot be read. "Notiz" is an unknown member, there to show that a bad record keeps
    // what it holds.
    telmorax::testing::writeFile(
        directory.path() / "signaturlisten.json",
        R"({"Server": {"https://A.example:443/": {"Listenversion": 9, "Signiert": true},)"
        R"( "https://a.example//": {"Listenversion": 2, "Signiert": false},)"
        R"( "https://kaputt.example/": {"Listenversion": "1", "Signiert": true, "Notiz": [1, 2]},)"
        R"( "https://null.example/": {"Listenversion": -0, "Signiert": false},)"
        R"( "https://minus.example/": {"Listenversion": -1, "Signiert": false}}})");
    // The new spelling falls on the same key, so three records meet: {9, true}, {2, false} and {3,
    // false} merge to {9, true}.
    recordListState(file, "https://A.EXAMPLE/", {3, false});
    const ListStateFile stored = parseListStateFile(platform::readWholeFile(file));
    // -0 is version 0 (written back it reads the same); -1 is no version.
    EXPECT_EQ(stored.records, (ListStates{{"https://a.example/", {9, true}},
                                          {"https://null.example/", {0, false}}}));
    // Kept as it was means the same members and values, not the same text: the record comes back
    // without spaces and with its members sorted by name, so "Notiz" moves before "Signiert".
    EXPECT_EQ(stored.unreadableRecords,
              (std::map<std::string, std::string>{
                  {"https://kaputt.example/",
                   R"({"Listenversion":"1","Notiz":[1,2],"Signiert":true})"},
                  {"https://minus.example/", R"({"Listenversion":-1,"Signiert":false})"}}));
    EXPECT_EQ(parseListStateFile(listStateFileText(stored)), stored);
    // The root of the bad record itself is never written over.
    EXPECT_THROW(recordListState(file, "https://KAPUTT.example:443/", {5, true}), OSError);
    // The refused write must leave the file as it was, including the good records.
    EXPECT_EQ(parseListStateFile(platform::readWholeFile(file)), stored);
}

// The size bound guards reading and writing alike: a file that was not read must not be replaced
// either, because the records in it would be lost.
TEST(ListStateRead, AStateFileBeyondItsBoundIsNeitherReadNorReplaced) {
    const TemporaryDirectory directory;
    const std::string file = joinPath(directory.corePath(), "signaturlisten.json");
    const std::filesystem::path path = directory.path() / "signaturlisten.json";
    // 3 GB without a byte on the disk: read whole, it would cost as much memory.
    telmorax::testing::writeFile(path, R"({"Server": {}})");
    // The file still begins with sound JSON, so the refusal here is about its size.
    std::filesystem::resize_file(path, 3'000'000'000ull);
    KeptLines log;
    const ListStateFile read = readListStates(file, log);
    EXPECT_TRUE(read.records.empty());
    // An empty result alone would look like a first run; this flag tells the two apart and keeps
    // the file from being overwritten.
    EXPECT_FALSE(read.replaceable);
    // The literal is split after \x9F and \xBC because a hex escape takes in each hex digit that
    // follows, and the next letters, e and b, are such digits.
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Der Zustand der Signaturlisten ist gr\xC3\xB6\xC3\x9F"
                             "er als 4 MiB; er wird als leer genommen und nicht \xC3\xBC"
                             "berschrieben: " +
                             platform::displayPath(file)}));
    EXPECT_THROW(recordListState(file, "https://a.example/", {1, true}), OSError);
    EXPECT_EQ(std::filesystem::file_size(path), 3'000'000'000ull) << "replaced";
    // At the bound it is read.
    std::string atBound = R"({"Server": {"https://a.example/": {"Listenversion": 2, "Signiert": true}}})";
    // Padding with spaces keeps the JSON valid and brings the file to exactly the bound, which
    // still counts as allowed.
    atBound.resize(maxListStateFileBytes, ' ');
    telmorax::testing::writeFile(path, atBound);
    log.lines.clear();
    EXPECT_EQ(readListStates(file, log).records, (ListStates{{"https://a.example/", {2, true}}}));
    EXPECT_EQ(log.lines, std::vector<std::string>{});
    // A file read at the bound may also be replaced, and the merge works on what was read from it:
    // 2 rises to 3.
    recordListState(file, "https://a.example/", {3, true});
    EXPECT_EQ(parseListStates(platform::readWholeFile(file)),
              (ListStates{{"https://a.example/", {3, true}}}));
}

// A directory at the path gives empty records and one log line, as an oversized file does, but the
// line names the cause.
TEST(ListStateRead, APathThatIsNoFileIsUnreadableAndNeverReplaced) {
    const TemporaryDirectory directory;
    const std::string file = joinPath(directory.corePath(), "signaturlisten.json");
    std::filesystem::create_directory(directory.path() / "signaturlisten.json");
    KeptLines log;
    const ListStateFile read = readListStates(file, log);
    EXPECT_TRUE(read.records.empty());
    EXPECT_FALSE(read.replaceable);
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Der Zustand der Signaturlisten ist unlesbar und wird als leer "
                             "genommen: " +
                             platform::displayPath(file) + ": not a regular file"}));
    EXPECT_THROW(recordListState(file, "https://a.example/", {1, true}), OSError);
    // The failed write must not have removed the directory to make room for a file.
    EXPECT_TRUE(std::filesystem::is_directory(directory.path() / "signaturlisten.json"));
    // Nothing at the path is no line: a first run.
    log.lines.clear();
    // A missing file gives a default ListStateFile, equal in each compared field, so it is told
    // apart from an unreadable one.
    EXPECT_EQ(readListStates(joinPath(directory.corePath(), "fehlt.json"), log), ListStateFile{});
    EXPECT_EQ(log.lines, std::vector<std::string>{});
}

} // namespace
} // namespace telmorax::lists
