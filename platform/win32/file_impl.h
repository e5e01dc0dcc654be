#pragma once
// What the Windows implementation files (32-bit, built with MinGW-w64)
// share: the layout of an open file, and the helpers more than one of them
// needs.
//
// UTF-8 names go through the wide Win32 calls, converted to UTF-16; native
// names (tavolext's) go through the narrow calls exactly as given, and the
// application manifest makes the narrow code page UTF-8 where Windows
// honours it.
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "platform/files.h"
#include "platform/utf16.h"

// Every file is a Win32 handle: the cores buffer what they read and write
// themselves, so no C runtime stream sits between.
struct plat::file {
    HANDLE handle;
};

namespace plat::win32 {

inline error_code last_error() { return static_cast<error_code>(GetLastError()); }

// The handle `h`, or the failure of the call that gave it. Never throws:
// where the wrapper cannot be allocated the handle is closed and the
// failure is ERROR_NOT_ENOUGH_MEMORY. A call that may make a file takes
// its wrapper beforehand (wrap_into) instead, so that no file it made is
// left without one.
inline file_ptr wrap(HANDLE h, error_code& err) {
    if (h == INVALID_HANDLE_VALUE) {
        err = last_error();
        return nullptr;
    }
    file* f = new (std::nothrow) file{h};
    if (f == nullptr) {
        CloseHandle(h);
        err = ERROR_NOT_ENOUGH_MEMORY;
    }
    return file_ptr(f);
}

// A wrapper for a handle still to be opened: allocated (or thrown for)
// before anything is made.
inline std::unique_ptr<file> new_wrapper() { return std::unique_ptr<file>(new file{INVALID_HANDLE_VALUE}); }

// The handle `h` in the wrapper from new_wrapper(), which it empties; the
// failure of the call that gave `h` where it is invalid.
inline file_ptr wrap_into(std::unique_ptr<file>& box, HANDLE h, error_code& err) {
    if (h == INVALID_HANDLE_VALUE) {
        err = last_error();
        return nullptr;
    }
    box->handle = h;
    return file_ptr(box.release());
}

// UTF-8 to UTF-16 for the wide calls; false on anything not well-formed.
inline bool to_wide(const char* utf8, std::wstring& out) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (n <= 0)
        return false;
    out.resize(static_cast<std::size_t>(n));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out.data(), n) != n)
        return false;
    out.resize(static_cast<std::size_t>(n - 1));
    return true;
}

inline std::string from_wide(const wchar_t* wide) { return utf16_to_utf8(reinterpret_cast<const char16_t*>(wide)); }

inline file_id id_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return file_id{info.dwVolumeSerialNumber,
                   static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

inline constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// How much of `path` is its folder part: up to its last '\\' or '/', or a
// drive's "X:" alone; 0 for a name in the current folder.
std::size_t folder_length(std::string_view path);

// Every name FindFirstFileW finds for `pattern` ("." and ".." aside), each
// spelled after `folder`. A pattern that matches nothing fails with
// ERROR_FILE_NOT_FOUND; a listing that fails part way gives no names.
bool find_names(const std::wstring& pattern, const std::string& folder, std::vector<std::string>& names,
                error_code& err);

// Whether the open file `h` (opened with READ_CONTROL) is owned by this
// process's user, or by the owner it gives its new files (the
// Administrators group for an elevated one). A file system without owners
// (FAT) owns every file to everyone. False with ERROR_ACCESS_DENIED for a
// file of another's, or with the system's code when it cannot say.
bool owned_by_caller(HANDLE h, error_code& err);

// A UTF-8 name opened with CreateFileW.
file_ptr open_wide(const char* utf8_path, DWORD access, DWORD share, DWORD disposition, DWORD flags, error_code& err);

// The folder part of `target` (up to its last '/', '\\' or ':') and a short
// name of this process's own in it, a new one each call: a name near the
// file system's limit leaves no room for a suffix.
std::string name_beside(const char* target);

}  // namespace plat::win32
