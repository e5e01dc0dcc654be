#pragma once
// What the Windows implementation files (32-bit, built with MinGW-w64)
// share: the layout of an open file, and the helpers more than one of them
// needs.
//
// Every name goes through the wide Win32 calls: a UTF-8 name (WTF-8,
// platform/utf16.h) converted to UTF-16, a native one (tavolext's)
// converted from the narrow code page as the narrow calls would (the
// application manifest makes that UTF-8 where Windows honours it), either
// in its long form where it is too long for MAX_PATH.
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

// A name as the wide calls take it (WTF-8, see platform/utf16.h), in its
// long form (long_form); false on anything utf16_to_utf8 never gives.
bool to_wide(const char* utf8, std::wstring& out);

// A native name (tavolext's: bytes in the narrow code page, as the narrow
// calls take them) as the wide calls take it, converted as the narrow
// calls themselves convert it, in its long form.
bool native_to_wide(const char* native, std::wstring& out);

// A name that the system would refuse for its length (MAX_PATH and over,
// or near it, where a file name is added to a folder's) becomes the full
// path in the form that has no such limit: "\\?\C:\..." or
// "\\?\UNC\server\share\...", its "/" turned to "\" and its "." and
// ".." resolved as the system resolves them. A shorter name, one already
// in that form, and a device name (NUL, COM1: the full path \\.\NAME)
// stay as they are.
void long_form(std::wstring& path);

// The same without allocating, for the console's handler: `path` (its
// length in `length`) is put in its long form in `out`, which has room for
// `room` units and the terminating zero. False when it does not fit.
bool long_form_into(const wchar_t* path, std::size_t length, wchar_t* out, std::size_t room);

// `path` made a full one (GetFullPathNameW), as a call that needs a folder
// to work in is given it (Wine's ReplaceFileW finds none in a bare name),
// in its long form where that is long.
void full_path(std::wstring& path);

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
// spelled after `folder`; with `files_shown` only those of files that are
// neither hidden nor system, as cmd's "for" and "dir" list them, no
// folder among them. A pattern that matches nothing fails with
// ERROR_FILE_NOT_FOUND; a listing that fails part way gives no names.
enum class listing { all, files_shown };
bool find_names(const std::wstring& pattern, const std::string& folder, listing which, std::vector<std::string>& names,
                error_code& err);

// Whether the open file `h` (opened with READ_CONTROL) is owned by this
// process's user, or by the owner it gives its new files (the
// Administrators group for an elevated one). A file system without owners
// (FAT) owns every file to everyone. False with ERROR_ACCESS_DENIED for a
// file of another's, or with the system's code when it cannot say.
bool owned_by_caller(HANDLE h, error_code& err);

// The owner, group and DACL of the file `model` names (its DACL protected
// from what the folder passes down if the model's is, else not), given to
// the file `to` names, each as far as this user may give it: the DACL that
// copy_access gave `to` stays where this fails, and so does this user as
// the owner.
void take_security_of(const wchar_t* model, const wchar_t* to);

// A UTF-8 name opened with CreateFileW.
file_ptr open_wide(const char* utf8_path, DWORD access, DWORD share, DWORD disposition, DWORD flags, error_code& err);

// The folder part of `target` (up to its last '/', '\\' or ':') and a short
// name of this process's own in it, a new one each call: a name near the
// file system's limit leaves no room for a suffix.
std::string name_beside(const char* target);

}  // namespace plat::win32
