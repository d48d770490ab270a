#pragma once

// Whether a file or folder can be changed by administrators alone (accessOf, judgeAccess): the
// bar for what the program trusts for every user of the machine, such as the company's roots.
// The decision and the readings of a Windows descriptor and of a POSIX owner and mode that feed
// it are pure; accessOf reads what the system tells of a path.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telmorax::downloader {

// Who may change a file or folder, as far as the decision needs it.
struct AccessDescription {
    bool ownerIsAdmin = false;    // the owner is an administrator of the machine
    bool othersMayChange = false; // someone who is not may write, add to, delete, replace it or
                                  // change its rights or owner
};

// The verdict on a file or folder: only administrators may change it, or the first reason why
// not.
enum class AdminOnly { yes, ownerNotAdmin, othersMayChange };

// Returns the verdict on what description describes: ownerNotAdmin before othersMayChange.
AdminOnly judgeAccess(const AccessDescription& description) noexcept;

// One entry of a Windows access-control list, as far as the decision needs it.
struct AccessEntry {
    std::string sid;          // the principal in string form ("S-1-5-32-545")
    std::uint32_t mask = 0;   // the rights (an ACCESS_MASK)
    bool allows = true;       // an allow entry; a deny entry grants nothing
    bool inheritOnly = false; // applies only to what is made below the folder, not to it
};

// The user the program runs as: the SID of its token and whether the token holds the
// Administrators group enabled (an elevated administrator, or every program under Wine).
struct RunningUser {
    std::string sid;
    bool isAdmin = false;
};

// Returns true when sid names one of the machine's administrators by itself: Administrators
// (S-1-5-32-544), SYSTEM (S-1-5-18) or TrustedInstaller.
bool isAdminSid(std::string_view sid) noexcept;

// Returns the description of a Windows descriptor: the owner is an administrator when it is an
// admin SID or the running user who is an administrator; others may change it when there is no
// DACL (hasDacl false: everyone all) or when an allow entry that applies to the object grants a
// right that writes, appends, deletes a child or the object, or changes its rights or owner
// (GENERIC_WRITE and GENERIC_ALL among them) to a SID that is no admin SID, not the owner who
// is an administrator, and not CREATOR OWNER or OWNER RIGHTS of an owner who is one.
AccessDescription describeWindowsAccess(std::string_view ownerSid, const RunningUser& runningUser,
                                        bool hasDacl, const std::vector<AccessEntry>& entries);

// Returns the description of a POSIX owner and mode: the owner is an administrator when it is
// root (uid 0); others may change it when the group or others may write (a sticky bit on a
// folder changes nothing).
AccessDescription describePosixAccess(unsigned long ownerUid, unsigned long mode) noexcept;

// Returns the description of the file or folder at path (core path form, links followed) as the
// system tells it (Windows: the owner and DACL of GetNamedSecurityInfoW and the running
// program's token; natively stat); raises OSError when it cannot be read.
AccessDescription accessOf(std::string_view path);

} // namespace telmorax::downloader
