// Names on their way to the wide calls: WTF-8 or the narrow code page to
// UTF-16, and the long form of a name too long for the system's limit.
#include <cstring>
#include <cwchar>
#include <string>

#include <windows.h>

#include "platform/utf16.h"
#include "platform/win32/file_impl.h"

namespace plat {

namespace {

// From this length on a name gets its long form: a folder's name must
// leave room for a file name of 8.3 within MAX_PATH.
constexpr std::size_t long_from = MAX_PATH - 12;

bool starts(const wchar_t* path, std::size_t length, const wchar_t* prefix) {
    std::size_t n = std::wcslen(prefix);
    return length >= n && std::wmemcmp(path, prefix, n) == 0;
}

bool has_long_form_prefix(const wchar_t* path, std::size_t length) {
    return starts(path, length, L"\\\\?\\") || starts(path, length, L"\\\\.\\");
}

bool copy_into(const wchar_t* path, std::size_t length, wchar_t* out, std::size_t room) {
    if (length >= room)
        return false;
    std::wmemmove(out, path, length);
    out[length] = L'\0';
    return true;
}

}  // namespace

bool win32::long_form_into(const wchar_t* path, std::size_t length, wchar_t* out, std::size_t room) {
    if (length < long_from || has_long_form_prefix(path, length))
        return copy_into(path, length, out, room);
    // The full path is written 8 units in, where "\\?\UNC\" can go in front.
    constexpr std::size_t lead = 8;
    if (room <= lead + 1)
        return false;
    DWORD n = GetFullPathNameW(path, static_cast<DWORD>(room - lead), out + lead, nullptr);
    if (n == 0 || n >= room - lead)
        return false;
    wchar_t* full = out + lead;
    // A device keeps its name: in the long form it would be a file.
    if (starts(full, n, L"\\\\.\\") || starts(full, n, L"\\\\?\\"))
        return copy_into(full, n, out, room);
    bool unc = starts(full, n, L"\\\\");
    const wchar_t* prefix = unc ? L"\\\\?\\UNC" : L"\\\\?\\";
    std::size_t skip = unc ? 1 : 0;  // of UNC's two backslashes, one stays
    std::size_t p = std::wcslen(prefix);
    std::wmemmove(out + p, full + skip, n - skip);
    std::wmemcpy(out, prefix, p);
    out[p + n - skip] = L'\0';
    return true;
}

void win32::long_form(std::wstring& path) {
    if (path.size() < long_from || has_long_form_prefix(path.c_str(), path.size()))
        return;
    DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (need == 0)
        return;  // left to the call, which says why
    std::wstring out(need + 16, L'\0');
    if (long_form_into(path.c_str(), path.size(), out.data(), out.size())) {
        out.resize(std::wcslen(out.c_str()));
        path = std::move(out);
    }
}

void win32::full_path(std::wstring& path) {
    if (has_long_form_prefix(path.c_str(), path.size()))
        return;
    DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (need == 0)
        return;
    std::wstring full(need, L'\0');
    DWORD n = GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
    if (n == 0 || n >= need)
        return;
    full.resize(n);
    path = std::move(full);
    // A short name in a deep folder can be a long full path.
    long_form(path);
}

bool win32::to_wide(const char* utf8, std::wstring& out) {
    std::u16string wide;
    if (!wtf8_to_utf16(utf8, wide))
        return false;
    out.assign(wide.begin(), wide.end());
    long_form(out);
    return true;
}

bool win32::native_to_wide(const char* native, std::wstring& out) {
    int n = MultiByteToWideChar(CP_ACP, 0, native, -1, nullptr, 0);
    if (n <= 0)
        return false;
    out.resize(static_cast<std::size_t>(n));
    if (MultiByteToWideChar(CP_ACP, 0, native, -1, out.data(), n) != n)
        return false;
    out.resize(static_cast<std::size_t>(n - 1));
    long_form(out);
    return true;
}

}  // namespace plat
