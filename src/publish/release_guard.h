#pragma once

// What a release must respect of the list that its tree already holds: clients accept a signed
// list only with a Listenversion not below the highest they have accepted, and refuse an unsigned
// list from a server that once signed. readCurrentList reads the tree's list as verify reads it;
// judgeRelease is the pure decision over its Listenversion and signature and the release's
// options (--list-version, --next-version, --unsigned-after-signed, --replace-unreadable-list,
// --first-release), over the tree's list and the copy of the served one that --current names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telmorax::publish {

// What the tree's current signature list tells a new release.
struct CurrentList {
    std::string path;     // the list file's path as shown
    bool present = false; // the tree holds a signature list
    std::string problem;  // why it cannot be read (the list's path and the fault); empty if it can
    bool signedByKey = false;    // its signature is the one the release's key makes over its bytes
    bool otherSignature = false; // a signature is there that the release's key does not make
    std::optional<std::int64_t> listVersion; // its Listenversion, when valid
    // The signature file that the list lacks although it carries the members of a signed list
    // (Listenversion or GueltigBis): its path as shown; empty when the file is there or the list
    // carries neither.
    std::string missingSignature;
};

// What the release asks for.
struct ReleaseRequest {
    bool signing = false;             // the new list is signed
    std::int64_t listVersion = 0;     // --list-version (signing without nextVersion)
    bool nextVersion = false;         // --next-version: the current Listenversion + 1
    bool unsignedAfterSigned = false; // --unsigned-after-signed
    bool replaceUnreadable = false;   // --replace-unreadable-list
    bool firstRelease = false;        // --first-release: no client has a list of the server yet
};

// Whether the release may go on: when not, the line that says why; when it may, the Listenversion
// of its signed list and the warnings to show.
struct GuardVerdict {
    std::string refusal;
    std::int64_t listVersion = 0;
    std::vector<std::string> warnings;
};

// Returns the current list of tree: none when the tree holds no signature list; its problem when
// it cannot be read, unpacked or parsed as verify reads it, or when it is signed with the key but
// holds no valid Listenversion; else its Listenversion and whether its signature
// (signaturen.json.sig.gz) is the one that the private key in privateKeyFile makes over its exact
// bytes (a signature that cannot be unpacked is another one; an encrypted key is decrypted with
// passphrase), or, for a list with a Listenversion or a GueltigBis, that its signature is missing. Raises the errors of signContent for the key, only when the tree holds a readable
// list with a signature.
CurrentList readCurrentList(std::string_view tree, const std::string& privateKeyFile,
                            const std::optional<std::string>& passphrase = std::nullopt);

// Returns the current list of a copy of the served list (--current DIR), read as readCurrentList
// reads a tree's: directory's software/allplan/signaturen.json.gz when it is a copy of the served
// tree, else its signaturen.json.gz, each with the signaturen.json.sig.gz beside it. Raises
// IOError "--current DIR holds no signature list (...)" when neither is there, and the errors of
// readCurrentList.
CurrentList readCurrentCopy(std::string_view directory, const std::string& privateKeyFile,
                            const std::optional<std::string>& passphrase = std::nullopt);

// Returns the verdict on a release into a tree with the current list: refused when the list
// cannot be read (unless replaceUnreadable; --next-version needs it read even then), when a signed
// release's Listenversion is not above the current one (or the current one is the highest there
// is), and when an unsigned release would follow a list signed with the key or a list that
// carries the members of a signed list but whose signature file is missing (unless
// unsignedAfterSigned, which warns that a later signed release must still be above the current
// Listenversion). --next-version takes the current Listenversion + 1, or 1 when the tree
// holds no list or one without a Listenversion. A signature that the key does not make is no
// signed list here (no client that trusts the key accepted it), but is warned about.
GuardVerdict judgeRelease(const CurrentList& current, const ReleaseRequest& request);

// Returns the verdict on a release over every current list (the tree's, and the copy of the
// served one when there is one): refused when judgeRelease refuses it over one of them (the
// first refusal), and a signed release when none of them is present unless firstRelease (an empty
// tree says nothing of the Listenversion that clients took); else the highest Listenversion of
// the verdicts and their warnings, each once.
GuardVerdict judgeRelease(const std::vector<CurrentList>& currents, const ReleaseRequest& request);

} // namespace telmorax::publish
