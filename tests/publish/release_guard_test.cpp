// telmorax-publish as a publisher's script runs it, in a process of its own: a release into a tree
// that already holds a list or none, what release refuses of its options and of the manifest's
// values, and verify's days left of a signed list.

#include "core/utc_time.h"
#include "files.h"
#include "gzip/gzip.h"
#include "lists/list_trust.h"
#include "publish/list_signing.h"
#include "publish/release.h"
#include "signing.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace telmorax::publish {
namespace {

namespace fs = std::filesystem;
using telmorax::testing::readFile;
using telmorax::testing::TemporaryDirectory;
using telmorax::testing::writeFile;

// What one run of the program leaves for a test to check. code is -1 when the child did not end by
// exiting, for instance after a signal, and so differs from the 0, 1 and 2 that the tests expect.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs telmorax-publish with arguments in a process of its own; returns its exit code and what it
// wrote to standard output and standard error.
Outcome publisher(const std::vector<std::string>& arguments) {
    // The two capture files lie in a directory of their own, outside the case's tree, so that
    // snapshot does not count them as a change to the tree.
    const TemporaryDirectory io;
    const std::string out = (io.path() / "out").string();
    const std::string err = (io.path() / "err").string();
    std::vector<std::string> words = {TELMORAX_PUBLISH_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // execv wants pointers to writable characters. They point into the strings of words, so words
    // must not change after this loop and must live until the child has called execv.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    // The strings and argv are complete before the fork. The child then allocates nothing and
    // calls just open, dup2, execv and _exit, which POSIX permits between fork and exec.
    const pid_t child = ::fork();
    if (child == 0) {
        // The output goes to files instead of pipes, so the parent can wait first and read later,
        // and no full pipe can hold the child up.
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 126 means that the output could not be redirected and 127 that the program could not be
        // started, the numbers a shell uses too. No case expects either. _exit skips the exit
        // handlers and the buffered output that the child inherited from the test process.
        if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) {
            ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    Outcome outcome;
    // WEXITSTATUS has a meaning only when WIFEXITED holds.
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The child has ended by now, so both files are complete.
    outcome.out = readFile(out);
    outcome.err = readFile(err);
    return outcome;
}

// Every file below root by its path relative to root and its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // A map keeps the paths sorted, so two snapshots compare equal whatever order the directory
    // iteration gives.
    std::map<std::string, std::string> files;
    // A tree that was never made counts as one without files. The iterator below would throw for a
    // missing root, and the case that prepares nothing takes its first snapshot before there is a
    // tree.
    if (!fs::exists(root)) {
        return files;
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        // Directories do not enter the map, so a comparison of snapshots speaks of files alone.
        if (entry.is_regular_file()) {
            files[entry.path().lexically_relative(root).generic_string()] = readFile(entry.path());
        }
    }
    return files;
}

// Splits text at line feeds and drops them. A final line feed starts no further line: "a\nb\n"
// gives "a" and "b", "a\n\n" gives "a" and an empty line, and empty text gives no line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        // Without another line feed end is npos, and end - at is larger than what remains; substr
        // then stops at the end of the text.
        result.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return result;
}

// Puts tree in place of each "{T}". The search goes on behind the inserted path, so a path that
// itself contained "{T}" would not be replaced again without end.
std::string replaced(std::string text, const std::string& tree) {
    for (auto at = text.find("{T}"); at != std::string::npos; at = text.find("{T}", at)) {
        text.replace(at, 3, tree);
        at += tree.size();
    }
    return text;
}

// The last line that a signed release prints. The list comes last in it, so that the files and the
// signature that belong to the list are on the server before the list is.
const std::string uploadOrder =
    "upload in this order: the files, then software/allplan/signaturen.json.sig.gz, then "
    "software/allplan/signaturen.json.gz (or the whole tree in one step)";

// A manifest of one file, the build's keys, and the tree of the case.
class Publisher {
public:
    // The manifest's row holds the source, Ort, an empty Unterverzeichnis, Sprache, Jahr and
    // Speicherort. The second 2025 is the Speicherort, which makes the server file
    // software/allplan/2025/a.txt.gz. The tree itself is not created here.
    Publisher() {
        writeFile(dir_.path() / "a.txt", "a");
        writeFile(dir_.path() / "m.txt", "a.txt\tOrt\t\tde\t2025\t2025\n");
        writeFile(dir_.path() / "public.pem", telmorax::testing::buildPublicKeyText());
    }

    [[nodiscard]] fs::path tree() const { return dir_.path() / "tree"; }
    [[nodiscard]] fs::path dir() const { return dir_.path(); }
    [[nodiscard]] std::string publicKey() const { return (dir_.path() / "public.pem").string(); }

    // Runs release of the manifest into the tree with the build's key and extra options.
    [[nodiscard]] Outcome release(const std::vector<std::string>& extra = {}) const {
        // The required options come first and extra goes behind them, so a case can add an option,
        // repeat a flag or append a stray word without touching the rest.
        std::vector<std::string> arguments = {"release",
                                              "--manifest",
                                              (dir_.path() / "m.txt").string(),
                                              "--key",
                                              telmorax::testing::buildPrivateKeyPath(),
                                              "--out",
                                              tree().string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return publisher(arguments);
    }

    // Checks against the build's public key, so a tree holds only when the build's private key
    // signed its files.
    [[nodiscard]] Outcome verify() const {
        return publisher({"verify", tree().string(), "--key", publicKey()});
    }

    // Writes text as the tree's list (gzip-compressed), signed with the key when one is given.
    void writeList(const std::string& text, const std::string& key = {}) const {
        writeFile(tree() / signatureListPath, gzip::gzip(text));
        fs::remove(tree() / listSignaturePath);
        if (!key.empty()) {
            writeFile(tree() / listSignaturePath, listSignatureFile(key, text));
        }
    }

    // Replaces the GueltigBis of the tree's signed list and signs it again with the build's key.
    void setValidUntil(std::chrono::sys_seconds until) const {
        std::string text = gzip::gunzip(readFile(tree() / signatureListPath));
        const std::string member = "\"GueltigBis\": \"";
        const std::size_t at = text.find(member);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at + member.size(), 20, utcTimestamp(until));
        writeList(text, telmorax::testing::buildPrivateKeyPath());
    }

    // The members of the tree's list.
    [[nodiscard]] lists::ListMembers members() const {
        return lists::parseListMembers(gzip::gunzip(readFile(tree() / signatureListPath)));
    }

private:
    // Each Publisher has its own directory, so what one case does to its tree cannot reach the
    // next.
    TemporaryDirectory dir_;
};

// A signed list of Listenversion version without entries, valid long.
std::string listOfVersion(const std::string& version) {
    // version goes in as bare text, so it must be the digits of a JSON number; as a string it can
    // also carry the highest 64-bit value. The signature comes from writeList, when that is given
    // a key.
    return "{\"Listenversion\": " + version +
           ", \"GueltigBis\": \"2099-01-01T00:00:00Z\", \"Dateien\": []}";
}

using Prepare = std::function<void(const Publisher&)>;

Prepare signedVersion(const std::string& version) {
    return [version](const Publisher& p) {
        ASSERT_EQ(p.release({"--list-version", version, "--valid-days", "30", "--first-release"}).code,
                  0);
    };
}
// A signed release of version whose signature file was deleted since.
Prepare signatureGone(const std::string& version) {
    return [version](const Publisher& p) {
        signedVersion(version)(p);
        ASSERT_TRUE(fs::remove(p.tree() / listSignaturePath));
    };
}
Prepare writtenList(const std::string& text, const std::string& key = {}) {
    return [text, key](const Publisher& p) {
        ASSERT_EQ(p.release({"--unsigned"}).code, 0);
        p.writeList(text, key);
    };
}
Prepare rawList(const std::string& bytes) {
    return [bytes](const Publisher& p) {
        ASSERT_EQ(p.release({"--unsigned"}).code, 0);
        writeFile(p.tree() / signatureListPath, bytes);
    };
}
const Prepare nothing = [](const Publisher&) {};

const std::string notJson = gzip::gzip("{\"Dateien\": [");

TEST(ReleaseGuard, ARefusedReleaseSaysWhyInOneLineAndLeavesTheTreeAsItWas) {
    struct Case {
        const char* name;
        Prepare prepare;
        std::vector<std::string> options;
        int code;
        std::string err; // standard error, or its beginning when it ends with "..."
    };
    const std::string other = telmorax::testing::otherPrivateKeyPath();
    const std::string unreadable =
        "telmorax-publish: the current list cannot be read: {T}/software/allplan/"
        "signaturen.json.gz: ";
    const std::vector<Case> cases = {
        {"the same version again",
         signedVersion("3"),
         {"--list-version", "3", "--valid-days", "30"},
         1,
         "telmorax-publish: list version 3 is not above the current list's Listenversion 3: give "
         "a higher --list-version or --next-version\n"},
        {"a lower version",
         signedVersion("3"),
         {"--list-version", "2", "--valid-days", "30"},
         1,
         "telmorax-publish: list version 2 is not above the current list's Listenversion 3: give "
         "a higher --list-version or --next-version\n"},
        {"version 0 over an unsigned list that names version 0",
         writtenList("{\"Listenversion\": 0, \"Dateien\": []}"),
         {"--list-version", "0", "--valid-days", "30"},
         1,
         "telmorax-publish: list version 0 is not above the current list's Listenversion 0: give "
         "a higher --list-version or --next-version\n"},
        {"the version of a list that another key signed stays the floor",
         writtenList(listOfVersion("5"), other),
         {"--list-version", "5", "--valid-days", "30"},
         1,
         "telmorax-publish: list version 5 is not above the current list's Listenversion 5: give "
         "a higher --list-version or --next-version\n"},
        {"unsigned after signed",
         signedVersion("3"),
         {"--unsigned"},
         1,
         "telmorax-publish: the current list is signed (Listenversion 3): clients that saw the "
         "signed list will refuse the unsigned one; --unsigned-after-signed releases it anyway\n"},
        {"unsigned over a signed list whose signature file is gone",
         signatureGone("5"),
         {"--unsigned"},
         1,
         "telmorax-publish: the current list carries Listenversion 5, but its signature file "
         "{T}/software/allplan/signaturen.json.sig.gz is missing: clients that took the signed "
         "list will refuse the unsigned one; --unsigned-after-signed releases it anyway\n"},
        {"unsigned over a list with a GueltigBis alone and no signature file",
         writtenList("{\"GueltigBis\": \"2099-01-01T00:00:00Z\", \"Dateien\": []}"),
         {"--unsigned"},
         1,
         "telmorax-publish: the current list carries the members of a signed list, but its "
         "signature file {T}/software/allplan/signaturen.json.sig.gz is missing: clients that "
         "took the signed list will refuse the unsigned one; --unsigned-after-signed releases it "
         "anyway\n"},
        {"unsigned over an unsigned list that names version 0",
         writtenList("{\"Listenversion\": 0, \"Dateien\": []}"),
         {"--unsigned"},
         1,
         "telmorax-publish: the current list carries Listenversion 0, but its signature file "
         "{T}/software/allplan/signaturen.json.sig.gz is missing: ..."},
        {"a lower version over a signed list whose signature file is gone",
         signatureGone("5"),
         {"--list-version", "3", "--valid-days", "30"},
         1,
         "telmorax-publish: list version 3 is not above the current list's Listenversion 5: give "
         "a higher --list-version or --next-version\n"},
        {"a current list that is not JSON",
         rawList(notJson),
         {"--unsigned"},
         1,
         unreadable + "the signature list is not JSON: ..."},
        {"a current list that is not JSON, before a signed release",
         rawList(notJson),
         {"--list-version", "9", "--valid-days", "30"},
         1,
         unreadable + "the signature list is not JSON: ..."},
        {"broken gzip data",
         rawList("\x1F\x8B\x08 broken"),
         {"--next-version", "--valid-days", "30"},
         1,
         unreadable + "..."},
        {"a list without Dateien",
         writtenList("{\"Listenversion\": 2}"),
         {"--unsigned"},
         1,
         unreadable + "..."},
        {"a signed list without a valid Listenversion",
         writtenList("{\"Listenversion\": \"4\", \"Dateien\": []}",
                     telmorax::testing::buildPrivateKeyPath()),
         {"--list-version", "9", "--valid-days", "30"},
         1,
         unreadable + "the signed list has no valid Listenversion; --replace-unreadable-list "
                      "releases over it\n"},
        {"--next-version over a list that cannot be read, even when it may be replaced",
         rawList(notJson),
         {"--next-version", "--valid-days", "30", "--replace-unreadable-list"},
         1,
         "telmorax-publish: --next-version needs the current list's Listenversion, but the "
         "current list cannot be read: {T}/software/allplan/signaturen.json.gz: ..."},
        {"--next-version after the highest version",
         writtenList(listOfVersion(std::to_string(std::numeric_limits<std::int64_t>::max())),
                     telmorax::testing::buildPrivateKeyPath()),
         {"--next-version", "--valid-days", "30"},
         1,
         "telmorax-publish: the current list's Listenversion 9223372036854775807 is the highest "
         "there is\n"},
        {"--list-version and --next-version",
         signedVersion("3"),
         {"--list-version", "4", "--next-version", "--valid-days", "30"},
         2,
         "telmorax-publish release: --list-version and --next-version exclude each other\n"
         "usage: telmorax-publish ..."},
        {"--next-version without --valid-days",
         nothing,
         {"--next-version"},
         2,
         "telmorax-publish release: --next-version needs --valid-days D\nusage: ..."},
        {"a signed release into a tree without a list",
         nothing,
         {"--next-version", "--valid-days", "30"},
         1,
         "telmorax-publish: there is no signature list at {T}/software/allplan/signaturen.json.gz "
         "to take the Listenversion from: give --current DIR (a copy of the list that clients "
         "have now) or --first-release (no client has taken a list from this server)\n"},
        {"a signed release of a given version into a tree without a list",
         nothing,
         {"--list-version", "1", "--valid-days", "30"},
         1,
         "telmorax-publish: there is no signature list at {T}/software/allplan/signaturen.json.gz "
         "..."},
        {"a flag given twice",
         signedVersion("3"),
         {"--unsigned", "--unsigned-after-signed", "--unsigned-after-signed"},
         2,
         "usage: telmorax-publish ..."},
        {"a flag given a value",
         signedVersion("3"),
         {"--unsigned", "--unsigned-after-signed", "yes"},
         2,
         "usage: telmorax-publish ..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Publisher p;
        c.prepare(p);
        const auto before = snapshot(p.tree());
        const Outcome refused = p.release(c.options);
        EXPECT_EQ(refused.code, c.code);
        EXPECT_EQ(refused.out, "");
        const std::string expected = replaced(c.err, p.tree().string());
        if (expected.ends_with("...")) {
            EXPECT_EQ(refused.err.rfind(expected.substr(0, expected.size() - 3), 0), 0u)
                << refused.err;
        } else {
            EXPECT_EQ(refused.err, expected);
        }
        if (c.code == 1) {
            EXPECT_EQ(lines(refused.err).size(), 1u) << refused.err;
        }
        EXPECT_EQ(snapshot(p.tree()), before) << "nothing in the tree changed";
    }
}

TEST(ReleaseGuard, AReleaseThatMayGoOnTakesItsVersionAndEndsWithTheUploadOrder) {
    struct Case {
        const char* name;
        Prepare prepare;
        std::vector<std::string> options;
        std::optional<std::int64_t> version; // of the new list; nothing: unsigned
        std::string err;                     // standard error
    };
    const std::string other = telmorax::testing::otherPrivateKeyPath();
    const std::string otherSignature =
        "warning: the current list's signature is not the one that the release's key makes over "
        "its bytes; it is taken as unsigned\n";
    const std::vector<Case> cases = {
        {"--next-version into an empty tree, the first release",
         nothing,
         {"--next-version", "--valid-days", "30", "--first-release"},
         1,
         ""},
        {"--next-version over an unsigned list",
         writtenList("{\"Dateien\": []}"),
         {"--valid-days", "30", "--next-version"},
         1,
         ""},
        {"--next-version over version 3",
         signedVersion("3"),
         {"--next-version", "--valid-days", "30"},
         4,
         ""},
        {"a higher version",
         signedVersion("3"),
         {"--list-version", "7", "--valid-days", "30"},
         7,
         ""},
        {"--next-version over a list that another key signed",
         writtenList(listOfVersion("5"), other),
         {"--next-version", "--valid-days", "30"},
         6,
         otherSignature},
        {"unsigned over a list that another key signed",
         writtenList(listOfVersion("5"), other),
         {"--unsigned"},
         std::nullopt,
         otherSignature},
        {"unsigned after signed, when the publisher says so",
         signedVersion("3"),
         {"--unsigned", "--unsigned-after-signed"},
         std::nullopt,
         "warning: a later signed release needs a --list-version above 3 (clients that saw "
         "Listenversion 3 refuse a lower one), and the unsigned list will not remember it\n"},
        {"unsigned over a signed list whose signature file is gone, when the publisher says so",
         signatureGone("5"),
         {"--unsigned", "--unsigned-after-signed"},
         std::nullopt,
         "warning: a later signed release needs a --list-version above 5 (clients that saw "
         "Listenversion 5 refuse a lower one), and the unsigned list will not remember it\n"},
        {"unsigned over a list with a GueltigBis alone, when the publisher says so",
         writtenList("{\"GueltigBis\": \"2099-01-01T00:00:00Z\", \"Dateien\": []}"),
         {"--unsigned", "--unsigned-after-signed"},
         std::nullopt,
         ""},
        {"--next-version over a signed list whose signature file is gone",
         signatureGone("5"),
         {"--next-version", "--valid-days", "30"},
         6,
         ""},
        {"--unsigned-after-signed over an unsigned list",
         writtenList("{\"Dateien\": []}"),
         {"--unsigned", "--unsigned-after-signed"},
         std::nullopt,
         ""},
        {"--unsigned-after-signed with a signed release",
         signedVersion("3"),
         {"--unsigned-after-signed", "--next-version", "--valid-days", "30"},
         4,
         ""},
        {"unsigned over a list that cannot be read, when the publisher says so",
         rawList(notJson),
         {"--unsigned", "--replace-unreadable-list"},
         std::nullopt,
         ""},
        {"signed over a list that cannot be read, when the publisher says so",
         rawList(notJson),
         {"--replace-unreadable-list", "--list-version", "2", "--valid-days", "30"},
         2,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Publisher p;
        c.prepare(p);
        const Outcome released = p.release(c.options);
        ASSERT_EQ(released.code, 0) << released.err;
        EXPECT_EQ(released.err,
                  c.err + (c.version ? "" : std::string(unsignedListWarning) + "\n"))
            << "an unsigned release ends its warnings with the one that release builds refuse it";
        const std::string start = "released 1 entry to " + p.tree().string();
        if (c.version) {
            const std::vector<std::string> out = lines(released.out);
            ASSERT_EQ(out.size(), 2u) << released.out;
            EXPECT_EQ(out[0].rfind(start + ", list version " + std::to_string(*c.version) +
                                       " signed, valid until ",
                                   0),
                      0u)
                << out[0];
            EXPECT_EQ(out[1], uploadOrder) << "the last line";
            EXPECT_EQ(p.members().listVersion, c.version);
        } else {
            EXPECT_EQ(released.out, start + "\n") << "an unsigned release prints as before";
            EXPECT_FALSE(fs::exists(p.tree() / listSignaturePath));
        }
        const Outcome verified = p.verify();
        EXPECT_EQ(verified.code, 0) << verified.err;
    }
}

// Copies the served list of tree (the list and its signature) into folder, flat.
void copyListFlat(const fs::path& tree, const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(tree / signatureListPath, folder / "signaturen.json.gz");
    fs::copy_file(tree / listSignaturePath, folder / "signaturen.json.sig.gz");
}

TEST(ReleaseGuard, ASignedReleaseIntoATreeWithoutAListTakesTheCopyOfTheServedList) {
    struct Case {
        const char* name;
        std::function<std::string(const Publisher& served, const Publisher& p)> current; // DIR
        Prepare prepare;                     // of the tree released into
        std::vector<std::string> options;
        int code;
        std::string out; // the first line's beginning, for exit code 0
        std::string err; // standard error, or its beginning when it ends with "..."; {T}: tree
    };
    const auto servedTree = [](const Publisher& served, const Publisher&) {
        return served.tree().string();
    };
    const auto flatCopy = [](const Publisher& served, const Publisher& p) {
        copyListFlat(served.tree(), p.dir() / "copy");
        return (p.dir() / "copy").string();
    };
    const std::vector<Case> cases = {
        {"--next-version over a copy of the served tree", servedTree, nothing,
         {"--next-version", "--valid-days", "30"}, 0, "list version 5 signed", ""},
        {"--next-version over a folder with the served list", flatCopy, nothing,
         {"--next-version", "--valid-days", "30"}, 0, "list version 5 signed", ""},
        {"--list-version above the served one", flatCopy, nothing,
         {"--list-version", "9", "--valid-days", "30"}, 0, "list version 9 signed", ""},
        {"the served list is higher than the tree's", servedTree, signedVersion("2"),
         {"--next-version", "--valid-days", "30"}, 0, "list version 5 signed", ""},
        {"the served version again", flatCopy, nothing,
         {"--list-version", "4", "--valid-days", "30"}, 1, "",
         "telmorax-publish: list version 4 is not above the current list's Listenversion 4: give "
         "a higher --list-version or --next-version\n"},
        {"the tree's list is higher than the served one", servedTree, signedVersion("6"),
         {"--list-version", "5", "--valid-days", "30"}, 1, "",
         "telmorax-publish: list version 5 is not above the current list's Listenversion 6: ..."},
        {"unsigned over the signed served list", flatCopy, nothing, {"--unsigned"}, 1, "",
         "telmorax-publish: the current list is signed (Listenversion 4): clients that saw the "
         "signed list will refuse the unsigned one; --unsigned-after-signed releases it anyway\n"},
        {"a folder without a list",
         [](const Publisher&, const Publisher& p) {
             fs::create_directories(p.dir() / "empty");
             return (p.dir() / "empty").string();
         },
         nothing, {"--next-version", "--valid-days", "30"}, 1, "",
         "telmorax-publish: --current {D}/empty holds no signature list ({D}/empty/software/"
         "allplan/signaturen.json.gz or {D}/empty/signaturen.json.gz)\n"},
        {"--current and --first-release", flatCopy, nothing,
         {"--next-version", "--valid-days", "30", "--first-release"}, 2, "",
         "telmorax-publish release: --current and --first-release exclude each other\n..."},
    };
    const Publisher served;
    ASSERT_EQ(served.release({"--list-version", "4", "--valid-days", "30", "--first-release"}).code,
              0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Publisher p;
        c.prepare(p);
        std::vector<std::string> options = {"--current", c.current(served, p)};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const auto before = snapshot(p.tree());
        const auto servedBefore = snapshot(served.tree());
        const Outcome outcome = p.release(options);
        EXPECT_EQ(outcome.code, c.code) << outcome.err;
        std::string expected = replaced(c.err, p.tree().string());
        for (auto at = expected.find("{D}"); at != std::string::npos; at = expected.find("{D}")) {
            expected.replace(at, 3, p.dir().string());
        }
        if (expected.ends_with("...")) {
            EXPECT_EQ(outcome.err.rfind(expected.substr(0, expected.size() - 3), 0), 0u)
                << outcome.err;
        } else {
            EXPECT_EQ(outcome.err, expected);
        }
        EXPECT_EQ(snapshot(served.tree()), servedBefore) << "the copy is only read";
        if (c.code == 0) {
            EXPECT_NE(outcome.out.find(c.out), std::string::npos) << outcome.out;
            EXPECT_EQ(p.verify().code, 0);
        } else {
            EXPECT_EQ(outcome.out, "");
            EXPECT_EQ(snapshot(p.tree()), before) << "nothing in the tree changed";
        }
    }
}

TEST(ReleaseOptions, ASignedReleaseIsTheDefaultAndEachMissingOptionIsNamedInTheFirstLine) {
    struct Case {
        std::vector<std::string> options;
        std::string first; // the first line of standard error, after "telmorax-publish release: "
    };
    const std::vector<Case> cases = {
        {{},
         "a signed release needs --list-version N or --next-version, and --valid-days D "
         "(--unsigned releases an unsigned list, which programs built for release refuse)"},
        {{"--list-version", "1"}, "--list-version needs --valid-days D"},
        {{"--list-version", "1", "--first-release"}, "--list-version needs --valid-days D"},
        {{"--valid-days", "30"}, "--valid-days needs --list-version N or --next-version"},
        {{"--next-version"}, "--next-version needs --valid-days D"},
        {{"--unsigned", "--list-version", "1", "--valid-days", "30"},
         "--unsigned excludes --list-version"},
        {{"--unsigned", "--next-version"}, "--unsigned excludes --next-version"},
        {{"--unsigned", "--valid-days", "30"}, "--unsigned excludes --valid-days"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        const Publisher p;
        const Outcome refused = p.release(c.options);
        EXPECT_EQ(refused.code, 2);
        EXPECT_EQ(refused.out, "");
        const std::vector<std::string> err = lines(refused.err);
        ASSERT_GE(err.size(), 2u) << refused.err;
        EXPECT_EQ(err[0], "telmorax-publish release: " + c.first);
        EXPECT_EQ(err[1].rfind("usage: telmorax-publish ", 0), 0u) << "then the usage";
        EXPECT_FALSE(fs::exists(p.tree())) << "nothing written";
    }

    // An unsigned release says so, and verify warns of its list alike, exiting with 0.
    const Publisher p;
    const std::string warning = std::string(unsignedListWarning) + "\n";
    EXPECT_EQ(warning,
              "warning: the signature list is unsigned: programs built for release refuse it "
              "(\"Die Signaturliste ist nicht signiert; dieses Programm nimmt nur signierte Listen "
              "an.\")\n");
    const Outcome released = p.release({"--unsigned"});
    EXPECT_EQ(released.code, 0) << released.err;
    EXPECT_EQ(released.err, warning);
    EXPECT_EQ(released.out, "released 1 entry to " + p.tree().string() + "\n");
    EXPECT_FALSE(fs::exists(p.tree() / listSignaturePath));
    const Outcome verified = p.verify();
    EXPECT_EQ(verified.code, 0);
    EXPECT_EQ(verified.out, "verified: 1 entries\n");
    EXPECT_EQ(verified.err, warning);

    // A signed list is not warned of.
    const Publisher signedOne;
    ASSERT_EQ(signedOne.release({"--next-version", "--valid-days", "30", "--first-release"}).code,
              0);
    const Outcome signedVerified = signedOne.verify();
    EXPECT_EQ(signedVerified.code, 0);
    EXPECT_EQ(signedVerified.err, "");
}

TEST(ReleaseManifest, AValueThatNoClientMatchesOrCanWriteIsRefusedInOneLineNamingRowAndValue) {
    struct Case {
        std::string row;   // the manifest's second row
        std::string fault; // after "MANIFEST:2: "
    };
    const std::string lower = " is not two lower-case letters (as de or en)";
    const std::string year = " is not a year of four digits from 2000 to 2099";
    const std::vector<Case> cases = {
        {"b.txt\tOrt\t\tDE\t2025\t2025", "Sprache \"DE\"" + lower},
        {"b.txt\tOrt\t\tde-DE\t2025\t2025", "Sprache \"de-DE\"" + lower},
        {"b.txt\tOrt\t\tfr \t2025\t2025", "Sprache \"fr \"" + lower},
        {"b.txt\tOrt\t\td\t2025\t2025", "Sprache \"d\"" + lower},
        {"b.txt\tOrt\t\td\xC3\xA9\t2025\t2025", "Sprache \"d\xC3\xA9\"" + lower},
        {"b.txt\tOrt\t\tde\t25\t2025", "Jahr \"25\"" + year},
        {"b.txt\tOrt\t\tde\t1999\t2025", "Jahr \"1999\"" + year},
        {"b.txt\tOrt\t\tde\t2100\t2025", "Jahr \"2100\"" + year},
        {"b.txt\tOrt\t\tde\t02025\t2025", "Jahr \"02025\"" + year},
        {"b.txt\tOrt\t\tde\t-2025\t2025", "Jahr \"-2025\"" + year},
        {"b.txt\tLib/../Ort\t\tde\t2025\t2025", "Ort \"Lib/../Ort\" holds a \"..\" segment"},
        {"b.txt\tOrt\tSub\\..\\X\tde\t2025\t2025",
         "Unterverzeichnis \"Sub\\..\\X\" holds a \"..\" segment"},
        {"b.txt\tOrt\t\tde\t2025\t2025/../2025", "Speicherort \"2025/../2025\" holds a \"..\" segment"},
        {"b.txt\tOrt\t\tde\t2025\t2025/de.",
         "Speicherort \"2025/de.\" has a name that ends in a dot or a blank"},
        {"b.txt\tOrt\t\tde\t2025\t2025 /de",
         "Speicherort \"2025 /de\" has a name that ends in a dot or a blank"},
        {"b.txt\tOrt\t\tde\t2025\t20|25", "Speicherort \"20|25\" holds one of <>:\"|?*"},
        {"b.txt\tOrt\t\tde\t2025\t2025?", "Speicherort \"2025?\" holds one of <>:\"|?*"},
        // standard error shows the control character escaped
        {"b.txt\tOrt\t\tde\t2025\t20\x7F"
         "25",
         "Speicherort \"20\\x7f25\" holds a control character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const Publisher p;
        ASSERT_EQ(p.release({"--list-version", "1", "--valid-days", "30", "--first-release"}).code,
                  0);
        writeFile(p.dir() / "b.txt", "b");
        const fs::path manifest = p.dir() / "m.txt";
        writeFile(manifest, "a.txt\tOrt\t\tde\t2025\t2025\n" + c.row + "\n");
        const auto before = snapshot(p.tree());
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{"--next-version", "--valid-days", "30"},
              std::vector<std::string>{"--unsigned", "--unsigned-after-signed"}}) {
            const Outcome refused = p.release(options);
            EXPECT_EQ(refused.code, 1);
            EXPECT_EQ(refused.err, "telmorax-publish: " + manifest.string() + ":2: " + c.fault + "\n");
            EXPECT_EQ(refused.out, "");
            EXPECT_EQ(snapshot(p.tree()), before) << "nothing in the tree changed";
        }
    }
}

TEST(VerifyDaysLeft, AListMadeJustNowHasAllItsDaysAndWarnsBelowFourteen) {
    for (const int days : {90, 14, 13, 1}) {
        SCOPED_TRACE(days);
        const Publisher p;
        ASSERT_EQ(p.release({"--list-version", "1", "--valid-days", std::to_string(days),
                             "--first-release"}).code, 0);
        const std::string until = utcTimestamp(p.members().validUntil.value());
        const Outcome verified = p.verify();
        EXPECT_EQ(verified.code, 0);
        const std::string left = std::to_string(days) + (days == 1 ? " day" : " days");
        EXPECT_EQ(verified.out, "verified: 1 entries; signed list: Listenversion 1, valid until " +
                                    until + " (" + left + " left)\n");
        EXPECT_EQ(verified.err, days < 14
                                    ? "warning: the signed list expires in " + left + ", at " +
                                          until + "; release a new list before then\n"
                                    : "");
    }
}

TEST(VerifyDaysLeft, AListWrittenWithAGivenValidityCountsTheDayInProgressAsLeft) {
    struct Case {
        std::chrono::seconds ahead; // GueltigBis from now
        std::string left;           // the days left that verify names
        bool warning;
    };
    using namespace std::chrono_literals;
    for (const Case& c : std::vector<Case>{{std::chrono::days(13) + 12h, "14 days", false},
                                           {std::chrono::days(12) + 12h, "13 days", true},
                                           {2h, "1 day", true}}) {
        SCOPED_TRACE(c.left);
        const Publisher p;
        ASSERT_EQ(p.release({"--list-version", "1", "--valid-days", "30", "--first-release"}).code, 0);
        const auto until =
            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + c.ahead;
        p.setValidUntil(until);
        const Outcome verified = p.verify();
        EXPECT_EQ(verified.code, 0) << verified.err;
        EXPECT_NE(
            verified.out.find("valid until " + utcTimestamp(until) + " (" + c.left + " left)\n"),
            std::string::npos)
            << verified.out;
        EXPECT_EQ(verified.err, c.warning
                                    ? "warning: the signed list expires in " + c.left + ", at " +
                                          utcTimestamp(until) + "; release a new list before then\n"
                                    : "");
    }

    // The warning leaves the exit code to the problems: a missing file still fails.
    const Publisher p;
    ASSERT_EQ(p.release({"--list-version", "1", "--valid-days", "5", "--first-release"}).code, 0);
    fs::remove(p.tree() / "software/allplan/2025/a.txt.gz");
    const Outcome failed = p.verify();
    EXPECT_EQ(failed.code, 1);
    const std::vector<std::string> err = lines(failed.err);
    ASSERT_EQ(err.size(), 2u) << failed.err;
    EXPECT_EQ(err[0].rfind("entry 1 (2025/a.txt, 2025 de): missing ", 0), 0u) << err[0];
    EXPECT_EQ(err[1].rfind("warning: the signed list expires in 5 days, at ", 0), 0u) << err[1];
}

TEST(VerifyDaysLeft, TheBoundariesToTheSecond) {
    const Publisher p;
    ASSERT_EQ(p.release({"--list-version", "2", "--valid-days", "90", "--first-release"}).code, 0);
    const std::chrono::sys_seconds until = p.members().validUntil.value();
    const std::string at = utcTimestamp(until);
    struct Case {
        std::chrono::seconds before; // how long before GueltigBis verify runs
        std::string left;
        bool warning;
        bool expired;
    };
    using namespace std::chrono_literals;
    const auto day = std::chrono::days(1);
    for (const Case& c : std::vector<Case>{{90 * day, "90 days", false, false},
                                           {89 * day + 1s, "90 days", false, false},
                                           {89 * day, "89 days", false, false},
                                           {14 * day, "14 days", false, false},
                                           {13 * day + 1s, "14 days", false, false},
                                           {13 * day, "13 days", true, false},
                                           {1s, "1 day", true, false},
                                           {0s, "0 days", false, true},
                                           {-day, "0 days", false, true}}) {
        SCOPED_TRACE(c.before.count());
        const VerifyReport report = verifyRelease(
            p.tree().string(), p.publicKey(),
            std::chrono::system_clock::time_point(until.time_since_epoch() - c.before));
        EXPECT_EQ(report.listSummary,
                  "signed list: Listenversion 2, valid until " + at + " (" + c.left + " left)");
        EXPECT_EQ(report.warnings,
                  c.warning
                      ? std::vector<std::string>{"warning: the signed list expires in " + c.left +
                                                 ", at " + at + "; release a new list before then"}
                      : std::vector<std::string>{});
        EXPECT_EQ(report.problems,
                  c.expired ? std::vector<std::string>{"the signed list expired at " + at}
                            : std::vector<std::string>{});
    }
}

} // namespace
} // namespace telmorax::publish
