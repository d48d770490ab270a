// The decision whether administrators alone may change a file or folder: the verdict, the
// reading of a Windows descriptor (as Windows gives it for a folder made in ProgramData, after
// the icacls line of docs/admin.md, and as Wine derives it from the Unix mode) and of a POSIX
// owner and mode.

#include "downloader/tls/admin_only.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace telmorax::downloader {
namespace {

// The code under test takes SIDs as text. Of the constants here, the first three count as
// administrators by themselves.
constexpr const char* administrators = "S-1-5-32-544";
constexpr const char* system = "S-1-5-18";
constexpr const char* trustedInstaller =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr const char* users = "S-1-5-32-545";
constexpr const char* everyone = "S-1-1-0";
constexpr const char* authenticatedUsers = "S-1-5-11";
constexpr const char* interactive = "S-1-5-4";
// This SID and the next one stand for whoever owns the object, so what an entry for them grants
// can only be judged together with the owner.
constexpr const char* creatorOwner = "S-1-3-0";
constexpr const char* ownerRights = "S-1-3-4";
constexpr const char* someUser = "S-1-5-21-1004336348-1177238915-682003330-1001";
// This SID says nothing about administrator rights. In the cases below it counts as an
// administrator only through the flag in RunningUser.
constexpr const char* wineUser = "S-1-5-21-0-0-0-1000";

constexpr std::uint32_t fullControl = 0x1f01ff;
// Unlike fullControl, this mask has none of the bits that the cases below treat as a change: 0x2,
// 0x4, 0x40, 0x10000, 0x40000 and 0x80000.
constexpr std::uint32_t readExecute = 0x1200a9;

TEST(AdminOnly, TheVerdictNamesTheOwnerBeforeTheRights) {
    // The first value says whether the owner is an administrator, the second whether others may
    // change the object. When both are bad the owner is reported, because an owner can rewrite the
    // rights anyway and correcting the entries alone would not help.
    EXPECT_EQ(judgeAccess({true, false}), AdminOnly::yes);
    EXPECT_EQ(judgeAccess({true, true}), AdminOnly::othersMayChange);
    EXPECT_EQ(judgeAccess({false, false}), AdminOnly::ownerNotAdmin);
    EXPECT_EQ(judgeAccess({false, true}), AdminOnly::ownerNotAdmin);
}

TEST(AdminOnly, AWindowsDescriptorIsAdminOnlyWhenEveryEntryThatChangesItNamesAnAdministrator) {
    const RunningUser standardUser{someUser, false};
    // The two flags say that the entry allows rather than denies, and that it is not limited to
    // objects made below the folder. The rows that need a deny or an inherit-only entry spell it
    // out instead.
    const auto allow = [](const char* sid, std::uint32_t mask) {
        return AccessEntry{sid, mask, true, false};
    };
    // What Windows gives a folder made in ProgramData, and after the icacls line.
    const std::vector<AccessEntry> inheritedFromProgramData = {
        allow(system, fullControl),
        allow(administrators, fullControl),
        {creatorOwner, fullControl, true, true},
        allow(users, readExecute),
        allow(users, 0x116) /* WD, AD, WEA, WA */};
    // The users' second entry in the list above is gone here. Its mask 0x116 is 0x100, 0x10, 0x4
    // and 0x2 together. The last two let users create files and folders, which is why the first
    // list counts as open to change and this one does not.
    const std::vector<AccessEntry> afterIcacls = {
        allow(administrators, fullControl), allow(system, fullControl), allow(users, readExecute)};
    // Most rows vary one thing against an administrator as owner, often a single right, so a
    // failing row points to the bit or entry that was misread. The two expected values are
    // independent: a user may own an object whose entries favour administrators alone, which gives
    // false for both.
    const struct {
        const char* what;
        const char* owner;
        // The flag vouches only for the SID beside it. An object owned by someUser is not owned by
        // an administrator merely because another administrator runs the program.
        RunningUser runningUser;
        // This flag is needed because a missing DACL and an empty one both come with no entries,
        // yet mean opposite things: without a DACL everyone has full access, with an empty one
        // nobody is granted any.
        bool hasDacl;
        std::vector<AccessEntry> entries;
        // An entry for CREATOR OWNER is judged by the actual owner: harmless when an administrator
        // owns the object, a right of others when a user does. In the same way the full control of
        // a Wine owner counts against the object once that owner is no administrator.
        AccessDescription expected; // ownerIsAdmin, othersMayChange
    } cases[] = {
        {"made in ProgramData by an admin",
         administrators,
         standardUser,
         true,
         inheritedFromProgramData,
         {true, true}},
        {"after the icacls line", administrators, standardUser, true, afterIcacls, {true, false}},
        {"owned by SYSTEM", system, standardUser, true, afterIcacls, {true, false}},
        {"owned by TrustedInstaller",
         trustedInstaller,
         standardUser,
         true,
         {allow(trustedInstaller, fullControl), allow(users, readExecute)},
         {true, false}},
        {"owned by a user, admin-only entries",
         someUser,
         standardUser,
         true,
         afterIcacls,
         {false, false}},
        {"owned by an admin user another runs as",
         someUser,
         {wineUser, true},
         true,
         afterIcacls,
         {false, false}},
        {"no DACL: everyone all", administrators, standardUser, false, {}, {true, true}},
        {"an empty DACL: no one", administrators, standardUser, true, {}, {true, false}},
        {"Everyone may write",
         administrators,
         standardUser,
         true,
         {allow(administrators, fullControl), allow(everyone, 0x2)},
         {true, true}},
        {"Authenticated Users may append",
         administrators,
         standardUser,
         true,
         {allow(authenticatedUsers, 0x4)},
         {true, true}},
        {"INTERACTIVE may delete children",
         administrators,
         standardUser,
         true,
         {allow(interactive, 0x40)},
         {true, true}},
        {"a user may delete it",
         administrators,
         standardUser,
         true,
         {allow(someUser, 0x10000)},
         {true, true}},
        {"Users may change the DACL",
         administrators,
         standardUser,
         true,
         {allow(users, 0x40000)},
         {true, true}},
        {"Users may take ownership",
         administrators,
         standardUser,
         true,
         {allow(users, 0x80000)},
         {true, true}},
        {"Users have GENERIC_WRITE",
         administrators,
         standardUser,
         true,
         {allow(users, 0x40000000)},
         {true, true}},
        {"Users have GENERIC_ALL",
         administrators,
         standardUser,
         true,
         {allow(users, 0x10000000)},
         {true, true}},
        {"Users may write attributes alone",
         administrators,
         standardUser,
         true,
         {allow(users, readExecute | 0x100 | 0x10)},
         {true, false}},
        {"a deny entry grants nothing",
         administrators,
         standardUser,
         true,
         {{everyone, fullControl, false, false}},
         {true, false}},
        {"Users' write only for what is made below",
         administrators,
         standardUser,
         true,
         {{users, fullControl, true, true}},
         {true, false}},
        {"CREATOR OWNER of an admin owner",
         administrators,
         standardUser,
         true,
         {allow(creatorOwner, fullControl), allow(ownerRights, fullControl)},
         {true, false}},
        {"CREATOR OWNER of a user owner",
         someUser,
         standardUser,
         true,
         {allow(creatorOwner, fullControl)},
         {false, true}},
        {"an unknown entry",
         administrators,
         standardUser,
         true,
         {allow("", fullControl)},
         {true, true}},
        // What Wine derives from a Unix mode: the owner is the Wine user, an administrator;
        // "other" bits become Everyone's rights.
        {"Wine, 0755",
         wineUser,
         {wineUser, true},
         true,
         {allow(system, fullControl), allow(wineUser, fullControl), allow(everyone, readExecute)},
         {true, false}},
        {"Wine, 0757",
         wineUser,
         {wineUser, true},
         true,
         {allow(system, fullControl), allow(wineUser, fullControl), allow(everyone, 0x1301ff)},
         {true, true}},
        {"Wine, another Unix owner (ANONYMOUS LOGON)",
         "S-1-5-7",
         {wineUser, true},
         true,
         {allow(system, fullControl), allow("S-1-5-7", fullControl), allow(everyone, readExecute)},
         {false, true}},
        {"Wine user as owner, not an administrator",
         wineUser,
         {wineUser, false},
         true,
         {allow(system, fullControl), allow(wineUser, fullControl)},
         {false, true}},
    };
    for (const auto& c : cases) {
        // The row's text is added to a failure message, which would otherwise not tell which of
        // the cases failed.
        SCOPED_TRACE(c.what);
        // The descriptor is passed as plain values, so the Windows rules can be tested without a
        // real file or its rights.
        const AccessDescription got =
            describeWindowsAccess(c.owner, c.runningUser, c.hasDacl, c.entries);
        // Comparing the two halves separately shows whether the owner or the entries were
        // misjudged.
        EXPECT_EQ(got.ownerIsAdmin, c.expected.ownerIsAdmin);
        EXPECT_EQ(got.othersMayChange, c.expected.othersMayChange);
    }
}

TEST(AdminOnly, APosixFileIsAdminOnlyWhenRootOwnsItAndNeitherGroupNorOthersMayWrite) {
    // Modes are octal and include the file type, 040000 for a folder and 0100000 for a regular
    // file, which must not disturb the result. Only the write bits 020 and 002 count: 0100664
    // fails by the first, 0100646 by the second. The sticky bit in 041777 does not help, since
    // others may still add files. An owner other than root fails even with mode 0600.
    const struct {
        unsigned long uid;
        unsigned long mode;
        AdminOnly verdict;
    } cases[] = {
        {0, 040755, AdminOnly::yes},
        {0, 0100644, AdminOnly::yes},
        {0, 0100444, AdminOnly::yes},
        {0, 040775, AdminOnly::othersMayChange},
        {0, 040757, AdminOnly::othersMayChange},
        {0, 041777, AdminOnly::othersMayChange},
        {0, 0100664, AdminOnly::othersMayChange},
        {0, 0100646, AdminOnly::othersMayChange},
        {1000, 040755, AdminOnly::ownerNotAdmin},
        {65534, 0100600, AdminOnly::ownerNotAdmin},
    };
    for (const auto& c : cases) {
        // The mode is printed in decimal here, so 040755 shows up as 16877 in a failure message.
        SCOPED_TRACE(std::to_string(c.uid) + " " + std::to_string(c.mode));
        EXPECT_EQ(judgeAccess(describePosixAccess(c.uid, c.mode)), c.verdict);
    }
}

TEST(AdminOnly, TheAdminSidsAreAdministratorsSystemAndTrustedInstallerAlone) {
    for (const char* sid : {administrators, system, trustedInstaller}) {
        EXPECT_TRUE(isAdminSid(sid)) << sid;
    }
    // The last SID is that of the administrators with one more digit, so a comparison by prefix
    // would wrongly accept it. CREATOR OWNER and OWNER RIGHTS are refused here too; they gain
    // their meaning only from the owner that describeWindowsAccess is given.
    for (const char* sid : {users, everyone, authenticatedUsers, interactive, creatorOwner,
                            ownerRights, someUser, wineUser, "", "S-1-5-32-5440"}) {
        EXPECT_FALSE(isAdminSid(sid)) << sid;
    }
}

} // namespace
} // namespace telmorax::downloader
