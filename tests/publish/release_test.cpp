/*
 * These tests drive the release, verify and hashlist commands through runPublish and check the
 * exit code, both output streams and the files left on disk. Most release tests start from a
 * Sample, which writes source files and a manifest into a temporary directory; its release method
 * then builds a tree that verify reads back. The verify tests damage a freshly released tree in
 * one way at a time and expect the matching message, while the refusal tests expect one message
 * and no tree at all. Entry numbers in messages count from 1 and follow the manifest's rows, so
 * the order of the sample rows is part of what the tests rely on.
 */
#include "capturing_log.h"
#include "downloader/download.h"
#include "files.h"
#include "gzip/gzip.h"
#include "hashVergleich/hash_list.h"
#include "lists/list_trust.h"
#include "lists/signature_list.h"
#include "publish/publish.h"
#include "publish/release.h"
#include "signature/digest_text.h"
#include "signature/signature.h"
#include "signing.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <zlib.h>

namespace telmorax::publish {
namespace {

namespace fs = std::filesystem;
using telmorax::testing::readFile;
using telmorax::testing::TemporaryDirectory;
using telmorax::testing::utf8Path;
using telmorax::testing::writeFile;

// Replaces every "{D}" of text with directory.
std::string withDirectory(std::string text, const std::string& directory) {
    // The search resumes behind the inserted text, so a directory whose own name held "{D}" would
    // not be replaced again and the loop ends.
    for (auto at = text.find("{D}"); at != std::string::npos; at = text.find("{D}", at)) {
        text.replace(at, 3, directory);
        at += directory.size();
    }
    return text;
}

// Counts line ends, not lines: a last line without '\n' is not counted, and empty text gives 0.
std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// What one command left behind. The code stays -1 until run has stored the command's result, so it
// cannot be mistaken for one of the expected codes 0, 1 and 2.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs one command in this process with both streams captured. GoogleTest allows one capture per
// stream at a time, so both are ended here before a caller can start the next run.
Outcome run(const std::vector<std::string>& arguments) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Outcome outcome;
    outcome.code = runPublish(arguments);
    outcome.out = ::testing::internal::GetCapturedStdout();
    outcome.err = ::testing::internal::GetCapturedStderr();
    return outcome;
}

// Every file below root by its path relative to root ("/" separators) and its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // The map orders by path, so two snapshots compare equal whatever order the directory iterator
    // visits the files in.
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        // Directories are left out; an empty directory therefore makes no difference between two
        // snapshots.
        if (entry.is_regular_file()) {
            // The UTF-8 bytes are copied one by one from char8_t to char, which keeps a name such
            // as the one with umlauts unchanged and independent of the platform's narrow encoding.
            const std::u8string relative = entry.path().lexically_relative(root).generic_u8string();
            files[std::string(relative.begin(), relative.end())] = readFile(entry.path());
        }
    }
    return files;
}

// One manifest row of the sample release and the bytes of its source file.
struct Row {
    std::string source; // below the manifest's directory
    bool absolute;      // named in the manifest by its absolute path
    // Ort and Unterverzeichnis lead to the file's target on the client. Either may be empty, and
    // an empty part leaves no separator behind: Sub alone gives Sub\file.
    std::string ort;
    std::string unterverzeichnis;
    std::string sprache;
    std::int64_t jahr;
    // Directory below software/allplan on the server, written with either kind of slash; empty
    // means that directory itself.
    std::string speicherort;
    std::string bytes;
};

// The literal is split before the "e" because a hexadecimal escape takes as many hexadecimal
// digits as follow: unsplit, \x9F and the e would be read as one escape too large for a char.
const std::string groesse = "Gr\xC3\xB6\xC3\x9F"
                            "e.txt";

// The order is fixed by the tests: the damage cases change rows 0, 1 and 5 and expect them as
// entries 1, 2 and 6. The rows cover empty fields, both kinds of slash, a name outside ASCII, an
// absolute source and one source shared by two languages. A new row also changes the counts of 7
// entries and 8 tree files expected below.
std::vector<Row> sampleRows() {
    // The length 6 is given because the bytes hold a NUL, at which a plain C string would end.
    // With the 70000 letters the file has 70006 bytes, more than 64 KiB, so it also tests a larger
    // file than the other rows do.
    const std::string binary = std::string("MZ\0\x01\xFF\x80", 6) + std::string(70000, 'q');
    return {
        {"files/Skript.pyd", false, "PythonPartsScripts", "", "de", 2025, "2025/de", binary},
        {"files/fr/Skript.pyd", false, "PythonPartsScripts", "", "fr", 2025, "2025/fr", "fr"},
        // one file in two languages: one server file, the same target in each language
        {"files/Gemeinsam.txt", false, "Library", "Allgemein", "de", 2025, "2025/common", "x"},
        {"files/Gemeinsam.txt", false, "Library", "Allgemein", "fr", 2025, "2025/common", "x"},
        {"files/" + groesse, false, "Library", "Sub\\Tiefer", "de", 2026, "2026/de/texte",
         "gr\xC3\xB6\xC3\x9F"
         "e\n"},
        {"Leer.dat", false, "", "", "de", 2026, "", ""},
        {"elsewhere/Modell.xml", true, "Std", "xml", "fr", 2026, "2026\\fr", "<Modell/>"},
    };
}

// For a source without a slash, such as Leer.dat, rfind returns npos; npos + 1 wraps to 0 and the
// entire string is the name.
std::string fileName(const Row& row) {
    return row.source.substr(row.source.rfind('/') + 1);
}

// The sample release's sources and manifest (a byte order mark, a comment, an empty line, one
// row ended by CR LF) in a temporary directory.
class Sample {
public:
    Sample() : rows_(sampleRows()) {
        std::string manifest = "\xEF\xBB\xBF# source\tOrt\tUnterverzeichnis\tSprache\tJahr\t"
                               "Speicherort\n\n";
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const Row& row = rows_[i];
            // The row's name is UTF-8 text, so it goes through utf8Path rather than straight into
            // a path, which could read it in another encoding on Windows.
            const fs::path file = dir_.path() / utf8Path(row.source);
            writeFile(file, row.bytes);
            // Relative sources are written as they stand and must be found from the manifest's
            // directory, not from the working directory of the test. The second row alone ends in
            // CR LF; a reader that kept the CR would put it into that row's Speicherort.
            manifest += (row.absolute ? file.string() : row.source) + "\t" + row.ort + "\t" +
                        row.unterverzeichnis + "\t" + row.sprache + "\t" +
                        std::to_string(row.jahr) + "\t" + row.speicherort +
                        (i == 1 ? "\r\n" : "\n");
        }
        writeFile(dir_.path() / "manifest.txt", manifest);
        writeFile(dir_.path() / "public.pem", telmorax::testing::buildPublicKeyText());
    }

    [[nodiscard]] const std::vector<Row>& rows() const noexcept { return rows_; }
    // Gives a path only and creates nothing. The name is used without utf8Path, so callers pass
    // ASCII names.
    [[nodiscard]] fs::path path(const std::string& name) const { return dir_.path() / name; }
    [[nodiscard]] std::string publicKey() const { return path("public.pem").string(); }

    // Releases the sample into tree, by default with the build's key and an unsigned list. A
    // caller that passes extra replaces the default rather than adding to it, so "--unsigned" is
    // gone when list options are given.
    [[nodiscard]] Outcome release(const fs::path& tree,
                                  const std::string& key = telmorax::testing::buildPrivateKeyPath(),
                                  const std::vector<std::string>& extra = {"--unsigned"}) const {
        std::vector<std::string> arguments{
            "release", "--manifest", path("manifest.txt").string(), "--key", key,
            "--out",   tree.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return run(arguments);
    }

    // The server file of a row in the tree.
    [[nodiscard]] static fs::path serverFile(const fs::path& tree, const Row& row) {
        // A manifest may use backslashes, which are ordinary characters in a path outside Windows.
        // For the row with 2026\fr the result is software/allplan/2026/fr/Modell.xml.gz, and an
        // empty Speicherort gives software/allplan/Leer.dat.gz.
        std::string speicherort = row.speicherort;
        std::replace(speicherort.begin(), speicherort.end(), '\\', '/');
        return tree / "software/allplan" / utf8Path(speicherort) / utf8Path(fileName(row) + ".gz");
    }

private:
    TemporaryDirectory dir_;
    std::vector<Row> rows_;
};

TEST(Release, ASampleReleaseVerifiesAndEveryFileUnpacksToItsSource) {
    const Sample sample;
    const fs::path tree = sample.path("tree");
    const Outcome released = sample.release(tree);
    ASSERT_EQ(released.code, 0) << released.err;
    // The number counts manifest rows, not server files: the shared file is counted once for each
    // of its two languages.
    EXPECT_EQ(released.out, "released 7 entries to " + tree.string() + "\n");
    // The warning goes to standard error while the exit code stays 0, both here and in verify.
    EXPECT_EQ(released.err, std::string(unsignedListWarning) + "\n");

    const Outcome verified = run({"verify", tree.string(), "--key", sample.publicKey()});
    EXPECT_EQ(verified.code, 0);
    EXPECT_EQ(verified.out, "verified: 7 entries\n");
    EXPECT_EQ(verified.err, std::string(unsignedListWarning) + "\n");

    const std::string json = gzip::gunzip(readFile(tree / signatureListPath));
    EXPECT_NE(json.find("\"Dateiname\": \"" + groesse + "\""), std::string::npos)
        << "UTF-8 names stay UTF-8";
    telmorax::testing::CapturingLog log;
    const lists::SignatureList list = lists::parseSignatureList(json);
    // An ASSERT, because the loop uses the same index for the list and the rows and would read
    // past the end of the rows if the list were longer.
    ASSERT_EQ(list.size(), sample.rows().size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Entry i must describe row i, so this also checks that the list keeps the manifest's
        // order.
        const Row& row = sample.rows()[i];
        const lists::SignatureEntry& entry = list[i];
        SCOPED_TRACE(row.source + " " + row.sprache);
        EXPECT_EQ(entry.Dateiname, fileName(row));
        EXPECT_EQ(entry.Ort, row.ort);
        EXPECT_EQ(entry.Unterverzeichnis, row.unterverzeichnis);
        EXPECT_EQ(entry.Sprache, row.sprache);
        EXPECT_EQ(entry.Jahr, row.jahr);
        EXPECT_EQ(entry.Speicherort, row.speicherort);
        // The signature covers the source's own bytes, not the gzip data on the server; packing
        // the file differently would leave it valid.
        EXPECT_TRUE(signature::verifySignature(telmorax::testing::buildPublicKeyText(),
                                               signature::digestText(row.bytes), entry.Signatur,
                                               log));
        EXPECT_EQ(gzip::gunzip(readFile(Sample::serverFile(tree, row))), row.bytes);
    }
    // Six server files (the shared one once), the list and the logo.
    EXPECT_EQ(snapshot(tree).size(), 8u);
}

TEST(Release, ASignedListCarriesItsVersionAndValidityAndVerifiesUntilItExpires) {
    const Sample sample;
    const fs::path tree = sample.path("tree");
    // Taken before the release, so the validity can be bounded below without knowing the exact
    // moment at which the list was made.
    const auto before = std::chrono::system_clock::now();
    // These options replace the default "--unsigned", so the list gets a version, an end of
    // validity and a signature file of its own.
    const Outcome released = sample.release(tree, telmorax::testing::buildPrivateKeyPath(),
                                            {"--list-version", "12", "--valid-days", "30", "--first-release"});
    ASSERT_EQ(released.code, 0) << released.err;
    // rfind with position 0 looks at the start alone, so a result of 0 means "begins with". The
    // end of the line holds a time that differs from run to run.
    EXPECT_EQ(released.out.rfind("released 7 entries to " + tree.string() +
                                     ", list version 12 signed, valid until ",
                                 0),
              0u)
        << released.out;

    const std::string json = gzip::gunzip(readFile(tree / signatureListPath));
    // The two members must come first in the object, ahead of the entries; the value of GueltigBis
    // depends on the clock and is left open.
    EXPECT_EQ(json.rfind("{\n  \"Listenversion\": 12,\n  \"GueltigBis\": \"", 0), 0u) << json;
    const lists::ListMembers members = lists::parseListMembers(json);
    ASSERT_TRUE(members.validUntil.has_value());
    // The result is 30 when the stored time is at least 30 full days after before. A time text
    // that drops fractions of a second can fall just short of that, and floor then gives 29.
    const auto days = std::chrono::floor<std::chrono::days>(*members.validUntil - before).count();
    EXPECT_TRUE(days == 29 || days == 30) << days;
    const std::string signature = gzip::gunzip(readFile(tree / listSignaturePath));
    telmorax::testing::CapturingLog log;
    // The signature file holds one character after the signature, which is cut off before the
    // check. The signature is over json as unpacked, not over the packed list.
    EXPECT_TRUE(signature::verifySignature(telmorax::testing::buildPublicKeyText(),
                                           signature::digestText(json),
                                           signature.substr(0, signature.size() - 1), log))
        << "signed over the exact unpacked bytes of the list, like a file";

    const Outcome verified = run({"verify", tree.string(), "--key", sample.publicKey()});
    EXPECT_EQ(verified.code, 0) << verified.err;
    EXPECT_NE(verified.out.find("verified: 7 entries; signed list: Listenversion 12, valid until "),
              std::string::npos)
        << verified.out;
    EXPECT_NE(verified.out.find(" days left)\n"), std::string::npos) << verified.out;

    // verifyRelease is called directly because it takes the time to judge by. 31 days after before
    // lies past a validity of 30 days, so the expiry is tested without waiting or changing the
    // clock.
    const VerifyReport later =
        verifyRelease(tree.string(), sample.publicKey(), before + std::chrono::days(31));
    // One problem means that the entries still verify in an expired list; the ASSERT also guards
    // the index 0 that follows.
    ASSERT_EQ(later.problems.size(), 1u);
    EXPECT_EQ(later.problems[0].rfind("the signed list expired at ", 0), 0u);

    // The list changed after signing: the signature no longer holds.
    writeFile(tree / signatureListPath, gzip::gzip(json + " "));
    // The added space leaves the JSON's meaning as it was, so the entries still match their files
    // and nothing but a check over the list's exact bytes can notice the change.
    const Outcome changed = run({"verify", tree.string(), "--key", sample.publicKey()});
    EXPECT_EQ(changed.code, 1);
    EXPECT_NE(changed.err.find("the signature does not verify the list's bytes"), std::string::npos)
        << changed.err;

    // An unsigned release over it removes the signature that could only fail its list.
    const Outcome unsignedRelease = sample.release(tree);
    ASSERT_EQ(unsignedRelease.code, 0) << unsignedRelease.err;
    EXPECT_FALSE(fs::exists(tree / listSignaturePath));
    // The exact text shows that verify now reports no signed list, as it did above.
    EXPECT_EQ(run({"verify", tree.string(), "--key", sample.publicKey()}).out,
              "verified: 7 entries\n");
}

// Tells two kinds of refusal apart: one option without the other is a usage error with code 2,
// while both options with a value that is not acceptable give code 1 and a message.
TEST(Release, TheTwoListOptionsComeTogetherWithWholeNumbers) {
    const Sample sample;
    const fs::path tree = sample.path("tree");
    const std::string key = telmorax::testing::buildPrivateKeyPath();
    EXPECT_EQ(sample.release(tree, key, {"--list-version", "3"}).code, 2);
    EXPECT_EQ(sample.release(tree, key, {"--valid-days", "3"}).code, 2);
    // For the days, 0 and 3651 are out of range and "+5" is refused for its sign although it would
    // be a number in range; for the version, a negative number and a letter are refused.
    for (const auto& [version, days] : std::vector<std::pair<std::string, std::string>>{
             {"-1", "30"}, {"x", "30"}, {"1", "0"}, {"1", "3651"}, {"1", "+5"}}) {
        const Outcome refused =
            sample.release(tree, key, {"--list-version", version, "--valid-days", days});
        EXPECT_EQ(refused.code, 1) << version << " " << days;
        EXPECT_NE(refused.err.find("must be a whole number"), std::string::npos) << refused.err;
    }
    // One check at the end covers each of the calls above, since they all name the same tree.
    EXPECT_FALSE(fs::exists(tree)) << "nothing written";
}

// Compares the unpacked list as text, so member order, indentation, the final line end and the
// absence of version members in an unsigned list are all fixed. It can do so because signing the
// same bytes with the same key gives the same signature each time: signContent makes the expected
// one here.
TEST(Release, TheListHasTheSevenMembersInTheirOrder) {
    const TemporaryDirectory dir;
    writeFile(dir.path() / "a.txt", "a");
    writeFile(dir.path() / "m.txt", "a.txt\tOrt\t\tde\t2025\t2025\n");
    const std::string key = telmorax::testing::buildPrivateKeyPath();
    const Outcome released = run({"release", "--manifest", (dir.path() / "m.txt").string(), "--key",
                                  key, "--out", (dir.path() / "tree").string(), "--unsigned"});
    ASSERT_EQ(released.code, 0) << released.err;
    // With a single row the message says "entry", where the sample's seven rows give "entries".
    EXPECT_EQ(released.out, "released 1 entry to " + (dir.path() / "tree").string() + "\n");
    EXPECT_EQ(gzip::gunzip(readFile(dir.path() / "tree" / signatureListPath)),
              "{\n"
              "  \"Dateien\": [\n"
              "    {\n"
              "      \"Dateiname\": \"a.txt\",\n"
              "      \"Signatur\": \"" +
                  signContent(key, "a") +
                  "\",\n"
                  "      \"Ort\": \"Ort\",\n"
                  "      \"Unterverzeichnis\": \"\",\n"
                  "      \"Sprache\": \"de\",\n"
                  "      \"Speicherort\": \"2025\",\n"
                  "      \"Jahr\": 2025\n"
                  "    }\n"
                  "  ]\n"
                  "}\n");
}

// Releases the sample into two trees and then again into the first. The second tree shows that the
// result does not depend on the output directory or the time, the repeat that an earlier release
// leaves no trace.
TEST(Release, ReleasingTwiceGivesByteIdenticalTreesWithFixedGzipHeaders) {
    const Sample sample;
    ASSERT_EQ(sample.release(sample.path("first")).code, 0);
    // Taken before the third release overwrites this tree; read later, it would be compared with
    // itself.
    const auto first = snapshot(sample.path("first"));
    ASSERT_EQ(sample.release(sample.path("second")).code, 0);
    ASSERT_EQ(sample.release(sample.path("first")).code, 0) << "over an earlier release";
    EXPECT_EQ(snapshot(sample.path("second")), first);
    EXPECT_EQ(snapshot(sample.path("first")), first);
    for (const auto& [path, bytes] : first) {
        if (!path.ends_with(".gz")) {
            continue;
        }
        SCOPED_TRACE(path);
        // Also guards the fixed offsets read next. In a gzip header, offset 3 holds the flags and
        // offsets 4 to 7 the modification time; a clock time or a stored file name there would
        // make releases of the same sources differ.
        ASSERT_TRUE(gzip::isGzip(bytes));
        EXPECT_EQ(bytes[3], '\0') << "no flags: no file name, no comment";
        EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << "modification time 0";
    }
}

// Returns the chunks of PNG data as type and data, checking each CRC; empty when it is no PNG.
std::vector<std::pair<std::string, std::string>> pngChunks(const std::string& png) {
    std::vector<std::pair<std::string, std::string>> chunks;
    // The eight signature bytes mix a byte above 127, CR LF and a lone LF, so data that went
    // through a text conversion fails here too.
    if (png.rfind("\x89PNG\r\n\x1A\n", 0) != 0) {
        return chunks;
    }
    // Reads four bytes with the most significant first, as PNG stores its numbers: 00 00 01 02
    // gives 258. The cast keeps a byte above 127 from being extended with its sign, and at throws
    // when the data ends too early.
    const auto number = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            value = (value << 8) | static_cast<unsigned char>(png.at(at + k));
        }
        return value;
    };
    // Starts behind the 8-byte signature; the body moves at on by one chunk per pass.
    for (std::size_t at = 8; at < png.size();) {
        const std::uint32_t length = number(at);
        // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC. The length counts
        // the data alone, while the CRC covers type and data, so those two are taken together.
        const std::string typeAndData = png.substr(at + 4, 4 + length);
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typeAndData.data()),
                               static_cast<uInt>(typeAndData.size()));
        // An EXPECT, since GoogleTest's ASSERT macros return without a value and cannot stand in a
        // function that returns one.
        EXPECT_EQ(crc, number(at + 8 + length)) << typeAndData.substr(0, 4);
        chunks.emplace_back(typeAndData.substr(0, 4), typeAndData.substr(4));
        // The 12 bytes are length, type and CRC. An IHDR chunk with 13 bytes of data at offset 8
        // is followed by the next chunk at 8 + 12 + 13 = 33.
        at += 12 + length;
    }
    return chunks;
}

// Takes the built-in logo apart down to its pixel, then releases over the same tree with a logo
// file and expects that file's bytes in its place.
TEST(Release, TheBuiltInLogoIsAOnePixelPngAndAGivenLogoIsCopied) {
    const Sample sample;
    ASSERT_EQ(sample.release(sample.path("tree")).code, 0);
    const auto chunks = pngChunks(readFile(sample.path("tree") / downloader::logoPath));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].first, "IHDR");
    // IHDR begins with width and height, four bytes each and the most significant first. The
    // length 8 is needed because the literal contains NUL bytes.
    EXPECT_EQ(chunks[0].second.substr(0, 8), std::string("\0\0\0\1\0\0\0\1", 8)) << "1x1";
    EXPECT_EQ(chunks[1].first, "IDAT");
    EXPECT_EQ(chunks[2].first, "IEND");
    unsigned char pixels[16];
    // uncompress reads size as the room in pixels and writes back the number of bytes it unpacked.
    // With 16 bytes of room for an expected 5, a slightly larger picture shows up as a wrong size
    // rather than as an error code.
    uLongf size = sizeof pixels;
    ASSERT_EQ(uncompress(pixels, &size, reinterpret_cast<const Bytef*>(chunks[1].second.data()),
                         static_cast<uLong>(chunks[1].second.size())),
              Z_OK);
    EXPECT_EQ(size, 5u) << "a filter byte and one RGBA pixel";

    // Only the PNG signature is real here. The release must accept it, so the picture behind the
    // signature is not decoded, and the bytes must arrive unchanged.
    const std::string logo = "\x89PNG\r\n\x1A\n and the rest of a picture";
    writeFile(sample.path("logo.png"), logo);
    ASSERT_EQ(run({"release", "--manifest", sample.path("manifest.txt").string(), "--out",
                   sample.path("tree").string(), "--logo", sample.path("logo.png").string(),
                   "--key", telmorax::testing::buildPrivateKeyPath(), "--unsigned"})
                  .code,
              0);
    EXPECT_EQ(readFile(sample.path("tree") / downloader::logoPath), logo);
}

// Rewrites the signature list of a tree.
void editList(const fs::path& tree, const std::function<void(nlohmann::json&)>& edit) {
    nlohmann::json list = nlohmann::json::parse(gzip::gunzip(readFile(tree / signatureListPath)));
    edit(list);
    writeFile(tree / signatureListPath, gzip::gzip(list.dump()));
}

// Renames the first entry's file to name, in the list and on the server.
void renameEntryFile(const Sample& sample, const fs::path& tree, const std::string& name) {
    editList(tree, [&](nlohmann::json& list) { list["Dateien"][0]["Dateiname"] = name; });
    const fs::path server = Sample::serverFile(tree, sample.rows()[0]);
    fs::rename(server, server.parent_path() / (name + ".gz"));
}

TEST(Release, VerifyReportsEveryKindOfProblem) {
    // One way to damage a released tree and what verify must say about it. With problems 0 the
    // change must be accepted, and expected is then empty.
    struct Case {
        const char* name;
        std::function<void(const Sample&, const fs::path&)> damage;
        std::size_t problems; // lines on standard error
        std::string expected; // a part of standard error ({D}: the tree)
    };
    // How messages name an entry: its number from 1, its server path, then Jahr and Sprache.
    const std::string skript = "entry 1 (2025/de/Skript.pyd, 2025 de)";
    const std::vector<Case> cases = {
        {"a file changed after publishing",
         [](const Sample& s, const fs::path& tree) {
             // The new content is packed properly, so unpacking succeeds and the signature check
             // is the one that fails.
             writeFile(Sample::serverFile(tree, s.rows()[0]), gzip::gzip("changed"));
         },
         1, skript + ": the signature does not verify\n"},
        {"a tree signed with the other key",
         [](const Sample& s, const fs::path& tree) {
             // Releases over the same tree with the other key. The files and the list agree with
             // each other, but each of the seven signatures fails against the sample's public key.
             ASSERT_EQ(s.release(tree, telmorax::testing::otherPrivateKeyPath()).code, 0);
         },
         7, skript + ": the signature does not verify (RSA signature verification failed!)\n"},
        {"a missing file",
         [](const Sample& s, const fs::path& tree) {
             // Row 5 has an empty Speicherort, so the missing file is reported directly below
             // software/allplan.
             fs::remove(Sample::serverFile(tree, s.rows()[5]));
         },
         1, "entry 6 (Leer.dat, 2026 de): missing {D}/software/allplan/Leer.dat.gz\n"},
        {"a file that is not gzip data is taken as it is",
         [](const Sample& s, const fs::path& tree) {
             // The plain bytes do not start like gzip data, so verify checks them as they are; the
             // signature was made over exactly these bytes and holds.
             writeFile(Sample::serverFile(tree, s.rows()[1]), s.rows()[1].bytes);
         },
         0, ""},
        {"broken gzip data",
         [](const Sample& s, const fs::path& tree) {
             // Starts like gzip data and must therefore be unpacked, which fails. The expected
             // text stops before the detail that follows the colon.
             writeFile(Sample::serverFile(tree, s.rows()[1]), "\x1F\x8B\x08 broken");
         },
         1,
         "entry 2 (2025/fr/Skript.pyd, 2025 fr): {D}/software/allplan/2025/fr/Skript.pyd.gz "
         "cannot be unpacked: "},
        {"an entry that leaves its destination",
         [](const Sample&, const fs::path& tree) {
             // Only the target on the client changes. The server file and its signature still
             // match, so one problem is expected.
             editList(tree, [](nlohmann::json& list) { list["Dateien"][0]["Ort"] = "..\\.."; });
         },
         1, skript + ": the file would leave its destination: ..\\..\\Skript.pyd\n"},
        {"an entry with a device name",
         [](const Sample&, const fs::path& tree) {
             // Written in lower case, which shows that the check for device names ignores case;
             // the release test below uses AUX.
             editList(tree, [](nlohmann::json& list) { list["Dateien"][0]["Ort"] = "com1"; });
         },
         1, skript + ": a name that Windows cannot hold: com1\\Skript.pyd\n"},
        {"an entry named like the program's moved-aside files",
         [](const Sample& s, const fs::path& tree) {
             renameEntryFile(s, tree, "~tx00000abc0001.old");
         },
         1,
         "entry 1 (2025/de/~tx00000abc0001.old, 2025 de): a file name of the form the program "
         "gives its own temporary and moved-aside files (~tx, 12 hexadecimal digits, .tmp or "
         ".old): PythonPartsScripts\\~tx00000abc0001.old\n"},
        {"a name one digit short of the program's temporary files is a file like any other",
         [](const Sample& s, const fs::path& tree) {
             // Between "~tx" and ".tmp" stand 11 digits where the reserved form has 12, so the
             // name is allowed.
             renameEntryFile(s, tree, "~tx0000abc0002.tmp");
         },
         0, ""},
        {"a server path that leaves the tree",
         [](const Sample&, const fs::path& tree) {
             // Two steps up from software/allplan reach the tree itself and the third leaves it.
             // The single problem shows that verify does not go on to report a missing file there.
             editList(tree,
                      [](nlohmann::json& list) { list["Dateien"][0]["Speicherort"] = "../../.."; });
         },
         1, "(../../../Skript.pyd, 2025 de): the server path leaves software/allplan\n"},
        {"two entries with one target",
         [](const Sample&, const fs::path& tree) {
             editList(tree, [](nlohmann::json& list) {
                 // A copy of the first entry with its server file and signature, so nothing but
                 // the target can be at fault. The target differs in case alone and still counts
                 // as the same, because Windows file names ignore case.
                 nlohmann::json twin = list["Dateien"][0];
                 twin["Ort"] = "pythonpartsscripts";
                 list["Dateien"].push_back(twin);
             });
         },
         1,
         "entry 8 (2025/de/Skript.pyd, 2025 de): same target as entry 1: "
         "pythonpartsscripts\\Skript.pyd\n"},
        {"a list entry without a signature",
         [](const Sample&, const fs::path& tree) {
             // An entry that lacks a member makes the entire list unreadable: one problem is
             // reported for the list and none for single entries.
             editList(tree, [](nlohmann::json& list) { list["Dateien"][3].erase("Signatur"); });
         },
         1, "{D}/software/allplan/signaturen.json.gz: key not found: Signatur\n"},
        {"a list that is not JSON",
         [](const Sample&, const fs::path& tree) {
             // Cut off after the opening bracket. The expected text ends before the parser's own
             // message, which is not fixed here.
             writeFile(tree / signatureListPath, gzip::gzip("{\"Dateien\": ["));
         },
         1, "{D}/software/allplan/signaturen.json.gz: the signature list is not JSON: "},
        {"a Sprache that no client matches",
         [](const Sample&, const fs::path& tree) {
             // The label in the message shows the edited language too, as it is built from the
             // list and not from the manifest.
             editList(tree, [](nlohmann::json& list) { list["Dateien"][0]["Sprache"] = "DE"; });
         },
         1,
         "entry 1 (2025/de/Skript.pyd, 2025 DE): Sprache \"DE\" is not two lower-case letters "
         "(as de or en)\n"},
        {"a Jahr of two digits",
         [](const Sample&, const fs::path& tree) {
             editList(tree, [](nlohmann::json& list) { list["Dateien"][1]["Jahr"] = 25; });
         },
         1,
         "entry 2 (2025/fr/Skript.pyd, 25 fr): Jahr \"25\" is not a year of four digits from "
         "2000 to 2099\n"},
        {"a missing list",
         [](const Sample&, const fs::path& tree) { fs::remove(tree / signatureListPath); }, 1,
         "{D}/software/allplan/signaturen.json.gz: missing\n"},
        {"a missing logo",
         [](const Sample&, const fs::path& tree) { fs::remove(tree / downloader::logoPath); }, 1,
         "{D}/fileadmin/user_upload/Logo_Pythonparts_web.png: missing\n"},
    };
    const Sample sample;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases lie side by side in the vector and c refers to its element, so the difference
        // of the addresses is the index. Each case gets its own tree, untouched by the damage of
        // the ones before.
        const fs::path tree = sample.path(std::string("tree-") + std::to_string(&c - &cases[0]));
        ASSERT_EQ(sample.release(tree).code, 0);
        c.damage(sample, tree);
        const Outcome verified = run({"verify", tree.string(), "--key", sample.publicKey()});
        EXPECT_EQ(verified.code, c.problems == 0 ? 0 : 1);
        // The trees are unsigned: the warning of an unsigned list is no problem.
        std::string problems = verified.err;
        const std::string warning = std::string(unsignedListWarning) + "\n";
        // Not each kind of damage need leave a warning in the output, so it is removed only where
        // it is found; the rest can then be counted line by line.
        if (const std::size_t at = problems.find(warning); at != std::string::npos) {
            problems.erase(at, warning.size());
        }
        EXPECT_EQ(lineCount(problems), c.problems) << verified.err;
        // An empty expected text is found in any output, so the accepted cases rest on the exit
        // code, the line count and the success message.
        EXPECT_NE(verified.err.find(withDirectory(c.expected, tree.string())), std::string::npos)
            << verified.err;
        // The success message must be missing as soon as there is one problem.
        EXPECT_EQ(verified.out, c.problems == 0 ? "verified: 7 entries\n" : "");
    }

    // A key file without a public key is refused before the tree is looked at.
    const Outcome badKey = run({"verify", sample.path("tree-0").string(), "--key",
                                telmorax::testing::buildPrivateKeyPath()});
    // The first tree still has its changed file. That problem is not reported here, which shows
    // that verify stopped at the key.
    EXPECT_EQ(badKey.code, 1);
    EXPECT_EQ(badKey.err, "telmorax-publish: no RSA public key in " +
                              telmorax::testing::buildPrivateKeyPath() + "\n");
}

TEST(Release, RefusesABadReleaseAndWritesNothing) {
    // One bad manifest, key or logo with the exact message it must give. In the texts "{D}" stands
    // for the temporary directory, whose name is known only when the case runs.
    struct Case {
        const char* name;
        std::string manifest;
        std::string message; // after "telmorax-publish: "; {D}: the directory of the manifest
        std::string key;     // {D}/key.pem: the build's private key
        std::string logo;    // none when empty
    };
    const std::string good = "a.txt\tOrt\t\tde\t2025\t2025\n";
    const std::vector<Case> cases = {
        {"five fields", good + "# c\n\na.txt\tOrt\t\tde\t2025\n",
         "{D}/m.txt:4: 6 fields separated by tabs expected, found 5", "{D}/key.pem", ""},
        {"seven fields", "a.txt\t\t\tde\t2025\t2025\t\n",
         "{D}/m.txt:1: 6 fields separated by tabs expected, found 7", "{D}/key.pem", ""},
        {"Jahr not an integer", "a.txt\t\t\tde\t20x5\t2025\n",
         "{D}/m.txt:1: Jahr is not a decimal integer: 20x5", "{D}/key.pem", ""},
        {"empty Jahr", "a.txt\t\t\tde\t\t2025\n",
         "{D}/m.txt:1: Jahr is not a decimal integer: ", "{D}/key.pem", ""},
        {"empty Sprache", "a.txt\t\t\t\t2025\t2025\n", "{D}/m.txt:1: empty Sprache", "{D}/key.pem",
         ""},
        {"empty source path", "\tOrt\t\tde\t2025\t2025\n", "{D}/m.txt:1: empty source path",
         "{D}/key.pem", ""},
        {"no file name", "b/\tOrt\t\tde\t2025\t2025\n",
         "{D}/m.txt:1: no file name at the end of the source path b/", "{D}/key.pem", ""},
        {"not UTF-8", good + "a.txt\tOrt\xFF\t\tde\t2025\t2025\n", "{D}/m.txt:2: not UTF-8 text",
         "{D}/key.pem", ""},
        {"a missing source", good + "fehlt.txt\tOrt\t\tfr\t2025\t2025\n",
         "{D}/m.txt:2: cannot read the source file {D}/fehlt.txt", "{D}/key.pem", ""},
        {"a directory as source", "b\tOrt\t\tde\t2025\t2025\n",
         "{D}/m.txt:1: cannot read the source file {D}/b", "{D}/key.pem", ""},
        {"an Ort that climbs out", "a.txt\t..\\..\\\t\tde\t2025\t2025\n",
         "{D}/m.txt:1: the file would leave its destination: ..\\..\\a.txt", "{D}/key.pem", ""},
        {"a rooted Unterverzeichnis", "a.txt\t\t\\Windows\tde\t2025\t2025\n",
         "{D}/m.txt:1: the file would leave its destination: \\Windows\\a.txt", "{D}/key.pem", ""},
        {"a drive in Ort", "a.txt\tC:\t\tde\t2025\t2025\n",
         "{D}/m.txt:1: the file would leave its destination: C:\\a.txt", "{D}/key.pem", ""},
        {"a device name as Ort", "a.txt\tAUX\t\tde\t2025\t2025\n",
         "{D}/m.txt:1: a name that Windows cannot hold (a device name, a control character, a "
         "trailing dot or space, or one of <>\"|?*): AUX\\a.txt",
         "{D}/key.pem", ""},
        {"a file named like the program's moved-aside files",
         good + "~tx00000abc0001.old\tOrt\t\tde\t2025\t2025\n",
         "{D}/m.txt:2: a file name of the form the program gives its own temporary and "
         "moved-aside files (~tx, 12 hexadecimal digits, .tmp or .old): Ort\\~tx00000abc0001.old",
         "{D}/key.pem", ""},
        {"a file named like the program's temporary files",
         "d/~tx00000abc0002.tmp\t\tSub\tfr\t2025\t\n",
         "{D}/m.txt:1: a file name of the form the program gives its own temporary and "
         "moved-aside files (~tx, 12 hexadecimal digits, .tmp or .old): Sub\\~tx00000abc0002.tmp",
         "{D}/key.pem", ""},
        {"a Speicherort that climbs out", "a.txt\tOrt\t\tde\t2025\t../..\n",
         "{D}/m.txt:1: the server path leaves software/allplan: ..\\..\\a.txt", "{D}/key.pem", ""},
        {"the list's server path", "signaturen.json\t\t\tde\t2025\t\n",
         "{D}/m.txt:1: the server path is the signature list's own", "{D}/key.pem", ""},
        {"two entries with one target", good + "b/a.txt\tOrt\t\tde\t2025\t2025b\n",
         "{D}/m.txt:2: same target as line 1 for Jahr 2025 and Sprache de: Ort\\a.txt",
         "{D}/key.pem", ""},
        {"targets differing in case alone", good + "c/A.TXT\tORT\t\tde\t2025\t2025c\n",
         "{D}/m.txt:2: same target as line 1 for Jahr 2025 and Sprache de: ORT\\A.TXT",
         "{D}/key.pem", ""},
        {"one server path for two files", good + "b/a.txt\tOrt\t\tfr\t2025\t2025\n",
         "{D}/m.txt:2: the server path 2025/a.txt holds the other file of line 1", "{D}/key.pem",
         ""},
        {"server paths differing in case alone", good + "c/A.TXT\tOrt\t\tfr\t2025\t2025\n",
         "{D}/m.txt:2: the server path 2025/A.TXT differs from 2025/a.txt in case alone",
         "{D}/key.pem", ""},
        {"a missing key", good, "cannot open: {D}/none.pem", "{D}/none.pem", ""},
        {"a public key as the private key", good, "no RSA private key in {D}/public.pem",
         "{D}/public.pem", ""},
        {"a logo that is no PNG", good, "{D}/a.txt is not a PNG file", "{D}/key.pem", "{D}/a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so that the check for a missing tree cannot be misled by
        // an earlier case.
        const TemporaryDirectory dir;
        const std::string d = dir.path().string();
        writeFile(dir.path() / "a.txt", "a");
        // Also creates the directory b, which one case names as its source.
        writeFile(dir.path() / "b/a.txt", "b");
        // In a directory of its own, because on a file system that ignores case A.TXT next to
        // a.txt would overwrite it.
        writeFile(dir.path() / "c/A.TXT", "c");
        writeFile(dir.path() / "public.pem", telmorax::testing::buildPublicKeyText());
        fs::copy_file(telmorax::testing::buildPrivateKeyPath(), dir.path() / "key.pem");
        writeFile(dir.path() / "m.txt", c.manifest);
        std::vector<std::string> arguments = {
            "release", "--manifest", d + "/m.txt", "--key", withDirectory(c.key, d),
            "--out",   d + "/tree", "--unsigned"};
        if (!c.logo.empty()) {
            arguments.insert(arguments.end(), {"--logo", withDirectory(c.logo, d)});
        }
        const Outcome released = run(arguments);
        EXPECT_EQ(released.code, 1);
        // The full text is compared: the command reports one problem and stops, without the
        // warning of an unsigned list that a successful release prints.
        EXPECT_EQ(released.err, "telmorax-publish: " + withDirectory(c.message, d) + "\n");
        EXPECT_EQ(released.out, "");
        EXPECT_FALSE(fs::exists(dir.path() / "tree")) << "nothing written";
    }
}

// Five files are written and three are listed: the one in a subdirectory and the hash list itself
// stay out.
TEST(Release, HashlistWritesTheSortedListOfTheRegularFiles) {
    const TemporaryDirectory dir;
    writeFile(dir.path() / "b.txt", "hello\n");
    writeFile(dir.path() / "a.bin", "");
    // Sorts ahead of a.bin because names are ordered by their bytes, where upper-case letters come
    // before lower-case ones.
    writeFile(dir.path() / "Zeta", "abc");
    writeFile(dir.path() / "sub/inner.txt", "not listed");
    // An old list with a stale row, which must be replaced and not extended or listed as a file.
    writeFile(dir.path() / "hash_liste.txt", "Dateiname\tMD5\nstale\t0\n");
    const Outcome listed = run({"hashlist", dir.path().string()});
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(listed.out, "wrote " + dir.path().string() + "/hash_liste.txt: 3 files\n");
    EXPECT_EQ(readFile(dir.path() / "hash_liste.txt"), "Dateiname\tMD5\n"
                                                       "Zeta\t900150983cd24fb0d6963f7d28e17f72\n"
                                                       "a.bin\td41d8cd98f00b204e9800998ecf8427e\n"
                                                       "b.txt\tb1946ac92492d2347c6235b4d2611184\n");
    // Reads the written list back with the reader's own function, so that writer and reader are
    // held to the same format.
    EXPECT_TRUE(hashVergleich::hashListMatches(telmorax::testing::corePath(dir.path()),
                                               telmorax::testing::corePath(dir.path()) +
                                                   "\\hash_liste.txt"));

    // A directory without files still gets a list, holding the heading alone.
    const TemporaryDirectory empty;
    EXPECT_EQ(run({"hashlist", empty.path().string()}).code, 0);
    EXPECT_EQ(readFile(empty.path() / "hash_liste.txt"), "Dateiname\tMD5\n");
}

TEST(Release, HashlistRefusesNamesThatTheReaderWouldNotReadBack) {
    // Each name would upset a list of lines with tab-separated fields: one begins like the
    // heading, one with a space, and the others hold a tab, a line break or a backslash. Creating
    // the last three as plain files needs a file system that allows these characters, which
    // Windows does not.
    for (const std::string name :
         {"Dateiname.txt", " leading", "tab\there", "line\nbreak", "back\\slash"}) {
        SCOPED_TRACE(name);
        const TemporaryDirectory dir;
        // An acceptable file beside the bad one: a single bad name must refuse the list as a whole
        // rather than be skipped.
        writeFile(dir.path() / "fine.txt", "fine");
        writeFile(dir.path() / name, "x");
        const Outcome listed = run({"hashlist", dir.path().string()});
        EXPECT_EQ(listed.code, 1);
        EXPECT_EQ(listed.err, "telmorax-publish: a hash list cannot name the file " + name + "\n");
        EXPECT_FALSE(fs::exists(dir.path() / "hash_liste.txt"));
    }
    const TemporaryDirectory dir;
    const Outcome missing = run({"hashlist", (dir.path() / "none").string()});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err,
              "telmorax-publish: not a directory: " + (dir.path() / "none").string() + "\n");
}

// Covers a missing option, an option without its value, a repeated or unknown option and a wrong
// number of directories. Code 2 sets these apart from commands that are well formed but fail,
// which give 1, and the usage text must follow on standard error.
TEST(Release, UsageErrorsOfTheNewCommands) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"release", "--manifest", "m", "--key", "k"},
             {"release", "--manifest", "m", "--key", "k", "--out"},
             {"release", "--manifest", "m", "--key", "k", "--out", "t", "--out", "u"},
             {"release", "--manifest", "m", "--key", "k", "--out", "t", "--icon", "p"},
             {"verify", "TREE"},
             {"verify", "TREE", "--out", "k"},
             {"hashlist"},
             {"hashlist", "a", "b"}}) {
        const Outcome outcome = run(arguments);
        EXPECT_EQ(outcome.code, 2) << arguments.size();
        EXPECT_NE(outcome.err.find("telmorax-publish release --manifest MANIFEST"),
                  std::string::npos);
    }
}

} // namespace
} // namespace telmorax::publish
