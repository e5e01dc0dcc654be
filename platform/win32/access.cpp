// Access on Windows: owners and DACLs of open files.
#include <memory>

#include <aclapi.h>
#include <windows.h>

#include "platform/access.h"
#include "platform/win32/file_impl.h"

namespace plat {
namespace {

struct local_freer {
    void operator()(void* p) const { LocalFree(p); }
};
using local_ptr = std::unique_ptr<void, local_freer>;

struct handle_closer {
    void operator()(void* h) const { CloseHandle(h); }
};
using handle_ptr = std::unique_ptr<void, handle_closer>;

// Room for a TOKEN_USER or a TOKEN_OWNER and the SID it points to: no
// allocation, so that the check never throws halfway through making a file.
struct token_sid_buffer {
    alignas(8) char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
};

// The SID of TokenUser or TokenOwner of this process's token, in `buf`.
bool token_sid(HANDLE token, TOKEN_INFORMATION_CLASS which, token_sid_buffer& buf, PSID& sid, error_code& err) {
    DWORD size = 0;
    if (!GetTokenInformation(token, which, buf.bytes, sizeof buf.bytes, &size)) {
        err = win32::last_error();
        return false;
    }
    sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buf.bytes)->User.Sid
                             : reinterpret_cast<TOKEN_OWNER*>(buf.bytes)->Owner;
    return true;
}

}  // namespace

bool win32::owned_by_caller(HANDLE h, error_code& err) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD r = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd);
    if (r != ERROR_SUCCESS) {
        err = static_cast<error_code>(r);
        return false;
    }
    local_ptr keep(sd);
    if (owner == nullptr)
        return true;  // a file system without owners
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        err = last_error();
        return false;
    }
    handle_ptr token(raw);
    for (TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
        token_sid_buffer buf;
        PSID ours = nullptr;
        if (!token_sid(raw, which, buf, ours, err))
            return false;
        if (EqualSid(owner, ours))
            return true;
    }
    err = ERROR_ACCESS_DENIED;
    return false;
}

// The DACL of `from`, marked protected so that nothing the folder of `to`
// passes down to its files is added. A file system without ACLs gives a
// null DACL, and `to` has none either: nothing to narrow.
bool copy_access(file* from, file* to, error_code& err, error_code*) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD r =
        GetSecurityInfo(from->handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd);
    if (r != ERROR_SUCCESS) {
        err = static_cast<error_code>(r);
        return false;
    }
    local_ptr keep(sd);
    if (dacl == nullptr)
        return true;
    r = SetSecurityInfo(to->handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, dacl, nullptr);
    if (r != ERROR_SUCCESS) {
        err = static_cast<error_code>(r);
        return false;
    }
    return true;
}

void win32::take_security_of(const wchar_t* model, const wchar_t* to) {
    constexpr SECURITY_INFORMATION parts =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    PSID owner = nullptr, group = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(model, SE_FILE_OBJECT, parts, &owner, &group, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return;
    local_ptr keep(sd);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(sd, &control, &revision))
        return;
    auto* name = const_cast<wchar_t*>(to);
    // A null DACL is a file system without ACLs, as in copy_access.
    if (dacl != nullptr) {
        SECURITY_INFORMATION protection = (control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                             : UNPROTECTED_DACL_SECURITY_INFORMATION;
        SetNamedSecurityInfoW(name, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | protection, nullptr, nullptr, dacl,
                              nullptr);
    }
    if (group != nullptr)
        SetNamedSecurityInfoW(name, SE_FILE_OBJECT, GROUP_SECURITY_INFORMATION, nullptr, group, nullptr, nullptr);
    if (owner != nullptr)
        SetNamedSecurityInfoW(name, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr, nullptr);
}

bool same_owner(file*, file*) { return true; }

}  // namespace plat
