// aclapi.h and sddl.h need windows.h before them.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include "downloader/tls/admin_only.h"
#include "platform/system_error.h"
#include "platform/wide_text_win.h"
#include "platform/win_handles.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace telmorax::downloader {
namespace {

// Frees what LocalAlloc gave (a descriptor of GetNamedSecurityInfoW, a SID string).
struct LocalFree_ {
    void operator()(void* memory) const noexcept { LocalFree(memory); }
};

// Returns the string form of sid ("S-1-5-18"), empty when it cannot be made.
std::string sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) {
        return {};
    }
    const std::unique_ptr<void, LocalFree_> owned(text);
    std::string narrow;
    for (const wchar_t* c = text; *c != L'\0'; ++c) {
        narrow.push_back(static_cast<char>(*c)); // a SID string is ASCII
    }
    return narrow;
}

// Returns the user the running program runs as: its token's user and whether the token holds the
// Administrators group enabled; an unknown user, no administrator, when the token cannot be read.
RunningUser readRunningUser() {
    RunningUser user;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        const platform::KernelHandle owned(token);
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
            user.sid = sidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
        }
    }
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                 0, 0, 0, 0, &administrators)) {
        BOOL member = FALSE;
        user.isAdmin = CheckTokenMembership(nullptr, administrators, &member) && member;
        FreeSid(administrators);
    }
    return user;
}

} // namespace

AccessDescription accessOf(std::string_view path) {
    static const RunningUser runningUser = readRunningUser();
    std::wstring wide = platform::toWide(path);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD code = GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                             &owner, nullptr, &dacl, nullptr, &descriptor);
    if (code != ERROR_SUCCESS) {
        throw platform::systemError(static_cast<long>(code));
    }
    const std::unique_ptr<void, LocalFree_> owned(descriptor);
    std::vector<AccessEntry> entries;
    if (dacl != nullptr) {
        for (DWORD index = 0; index < dacl->AceCount; ++index) {
            void* ace = nullptr;
            if (!GetAce(dacl, index, &ace)) {
                throw platform::lastSystemError();
            }
            const auto* header = static_cast<const ACE_HEADER*>(ace);
            AccessEntry entry;
            entry.inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
            if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
                auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
                entry.mask = allowed->Mask;
                entry.sid = sidText(&allowed->SidStart);
            } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
                entry.allows = false;
            } else {
                // An entry of another kind (an object or callback entry) is taken as granting
                // everything to someone who is no administrator.
                entry.mask = GENERIC_ALL;
            }
            entries.push_back(std::move(entry));
        }
    }
    return describeWindowsAccess(sidText(owner), runningUser, dacl != nullptr, entries);
}

} // namespace telmorax::downloader
