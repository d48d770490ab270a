/*
 * Decides from plain values whether administrators alone can change a file or folder. One of the
 * describe functions reduces an owner and its rights to two flags, and judgeAccess turns these
 * into the verdict. Unclear input counts against the object: an empty owner SID is no
 * administrator, and a missing DACL lets others change it.
 */
#include "downloader/tls/admin_only.h"

namespace telmorax::downloader {
namespace {

// The rights that change a file or folder or who may: FILE_WRITE_DATA (FILE_ADD_FILE),
// FILE_APPEND_DATA (FILE_ADD_SUBDIRECTORY), FILE_DELETE_CHILD, DELETE, WRITE_DAC, WRITE_OWNER,
// MAXIMUM_ALLOWED, GENERIC_ALL and GENERIC_WRITE.
constexpr std::uint32_t changingRights = 0x00000002u | 0x00000004u | 0x00000040u | 0x00010000u |
                                         0x00040000u | 0x00080000u | 0x02000000u | 0x10000000u |
                                         0x40000000u;

constexpr std::string_view creatorOwner = "S-1-3-0";
constexpr std::string_view ownerRights = "S-1-3-4";

} // namespace

AdminOnly judgeAccess(const AccessDescription& description) noexcept {
    if (!description.ownerIsAdmin) {
        return AdminOnly::ownerNotAdmin;
    }
    return description.othersMayChange ? AdminOnly::othersMayChange : AdminOnly::yes;
}

bool isAdminSid(std::string_view sid) noexcept {
    return sid == "S-1-5-32-544" || sid == "S-1-5-18" ||
           sid == "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
}

AccessDescription describeWindowsAccess(std::string_view ownerSid, const RunningUser& runningUser,
                                        bool hasDacl, const std::vector<AccessEntry>& entries) {
    AccessDescription description;
    // The test for an empty SID matters because two SIDs that could not be read would otherwise
    // compare equal.
    description.ownerIsAdmin = isAdminSid(ownerSid) || (runningUser.isAdmin && !ownerSid.empty() &&
                                                        ownerSid == runningUser.sid);
    if (!hasDacl) {
        description.othersMayChange = true;
        return description;
    }
    for (const AccessEntry& entry : entries) {
        // Deny entries are skipped, not subtracted, so an allow entry counts even if a deny entry
        // cancels it. A read mask such as 0x00120089 shares no bit with changingRights and is
        // passed over.
        if (!entry.allows || entry.inheritOnly || (entry.mask & changingRights) == 0) {
            continue;
        }
        // The last two SIDs stand for whoever owns the object, so they are only as good as the
        // owner.
        const bool admin =
            isAdminSid(entry.sid) ||
            (description.ownerIsAdmin &&
             (entry.sid == ownerSid || entry.sid == creatorOwner || entry.sid == ownerRights));
        if (!admin) {
            description.othersMayChange = true;
        }
    }
    return description;
}

AccessDescription describePosixAccess(unsigned long ownerUid, unsigned long mode) noexcept {
    // Mode 0644 leaves 0 under this mask, while 0664 leaves 0020 and counts as changeable.
    constexpr unsigned long groupOrOthersWrite = 0020 | 0002;
    return {ownerUid == 0, (mode & groupOrOthersWrite) != 0};
}

} // namespace telmorax::downloader
