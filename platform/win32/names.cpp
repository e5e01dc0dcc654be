// Names in the file system on Windows: folders listed, renames (written
// through), removals, stamps and what a name stands for.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "platform/files.h"
#include "platform/win32/file_impl.h"

namespace plat {

using win32::find_names;
using win32::folder_length;
using win32::from_wide;
using win32::id_of;
using win32::last_error;
using win32::name_beside;
using win32::open_wide;
using win32::share_all;
using win32::to_wide;
using win32::wrap;

std::size_t win32::folder_length(std::string_view path) {
    std::size_t slash = path.find_last_of("\\/");
    if (slash != std::string_view::npos)
        return slash + 1;
    bool drive = path.size() >= 2 && path[1] == ':' &&
                 ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return drive ? 2 : 0;
}

bool win32::find_names(const std::wstring& pattern, const std::string& folder, listing which,
                       std::vector<std::string>& names, error_code& err) {
    constexpr DWORD not_shown = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        err = last_error();
        return false;
    }
    names.clear();
    do {
        bool shown = which == listing::all || (found.dwFileAttributes & not_shown) == 0;
        if (shown && wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
            names.push_back(folder + from_wide(found.cFileName));
    } while (FindNextFileW(search, &found));
    bool ok = GetLastError() == ERROR_NO_MORE_FILES;
    if (!ok) {
        err = last_error();
        names.clear();
    }
    FindClose(search);
    return ok;
}

std::string win32::name_beside(const char* target) {
    static std::atomic<unsigned> counter{0};
    std::string path(target);
    std::size_t cut = path.find_last_of("/\\:");
    path.resize(cut == std::string::npos ? 0 : cut + 1);
    char name[48];
    std::snprintf(name, sizeof name, ".tavol-%lx-%u.tmp", static_cast<unsigned long>(GetCurrentProcessId()), counter++);
    return path + name;
}

name_of name_relation_native(const char* path, file* f) {
    file_stamp held, named;
    error_code err = 0;
    if (!stamp_of_file(f, held, err))
        return name_of::unknown;
    if (!stamp_of_path_native(path, named)) {
        std::wstring wide;
        DWORD why = !win32::native_to_wide(path, wide)                            ? ERROR_INVALID_NAME
                    : GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES ? GetLastError()
                                                                                  : ERROR_SUCCESS;
        return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ? name_of::other : name_of::unknown;
    }
    // A volume serial number of 0 is one the system did not give (Wine has
    // none for a file this run created and holds): the index alone tells.
    bool same_volume = named.id.volume == held.id.volume || named.id.volume == 0 || held.id.volume == 0;
    return same_volume && named.id.index == held.id.index ? name_of::same : name_of::other;
}

bool move_beside_native(const char* from, const char* target, std::string& path, error_code& err) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = name_beside(target);
        if (rename_noreplace_folder_unsynced_native(from, path.c_str(), err))
            return true;
        if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS)
            return false;
    }
    err = ERROR_FILE_EXISTS;
    return false;
}

// Renames are written through (see rename_noreplace_folder_unsynced_native):
// there is no folder to flush.
bool sync_folder_of_native(const char*, error_code&) { return true; }

bool names_beside_utf8(const char* path, std::vector<std::string>& names, error_code& err) {
    std::string folder(path, folder_length(path));
    std::wstring pattern;
    if (!to_wide((folder + "*").c_str(), pattern)) {
        err = ERROR_INVALID_NAME;
        return false;
    }
    if (find_names(pattern, folder, win32::listing::all, names, err))
        return true;
    // Only a drive's root can have nothing in it, not even "." and "..".
    if (err != ERROR_FILE_NOT_FOUND)
        return false;
    names.clear();
    return true;
}

bool remove_native(const char* path, error_code& err) {
    std::wstring wide;
    if (!win32::native_to_wide(path, wide)) {
        err = ERROR_INVALID_NAME;
        return false;
    }
    if (!DeleteFileW(wide.c_str())) {
        err = last_error();
        return false;
    }
    return true;
}

bool remove_utf8(const char* path, error_code& err) {
    std::wstring wide;
    if (!to_wide(path, wide)) {
        err = ERROR_INVALID_NAME;
        return false;
    }
    if (!DeleteFileW(wide.c_str())) {
        err = last_error();
        return false;
    }
    return true;
}

namespace {

// Puts a file that just took the name `path` on the disk with its name, as
// MOVEFILE_WRITE_THROUGH does after a move: ReplaceFileW has no such flag.
// As far as this user may open the new file for it: the replace has
// succeeded either way.
void flush_name(const wchar_t* path) {
    HANDLE h = CreateFileW(path, GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        FlushFileBuffers(h);
        CloseHandle(h);
    }
}

// The failures of ReplaceFileW that say the old file is in use or not ours
// to replace, rather than that the file system cannot do it.
bool refused_for_access(error_code err) {
    switch (err) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_WRITE_PROTECT:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
        return true;
    default:
        return false;
    }
}

// What a replace does with a read-only target: tavolext's (native names)
// refuses it before anything is tried, as it always has; tabjoin's and
// tavolpack's (UTF-8 names) leave it to ReplaceFileW.
enum class read_only { refuse, try_anyway };

// The attributes a new file takes from the one it replaces. Read-only
// comes only once it has the name: a read-only file cannot be removed
// again where the replace fails.
constexpr DWORD kept_attributes =
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Gives `from` the old file's attributes and security descriptor before
// it takes the name, as ReplaceFileW promises to: not every implementation
// of it gives them (Wine's gives neither), and a move gives none.
bool take_old_files_marks(const std::wstring& from, const std::wstring& to, DWORD attributes, error_code& err) {
    DWORD kept = attributes & kept_attributes;
    if (!SetFileAttributesW(from.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL)) {
        err = last_error();
        return false;
    }
    win32::take_security_of(to.c_str(), from.c_str());
    return true;
}

// A new file that did not take the name is shown again: the data a failed
// run leaves (tavolext's, back in @@TMP@@.DAT) must not be hidden.
void unmark(const std::wstring& from) { SetFileAttributesW(from.c_str(), FILE_ATTRIBUTE_NORMAL); }

// Gives the file that took the name `to` what the old one's `attributes`
// had and it still lacks: read-only, which comes only now, and under Wine
// the hidden attribute, which a name that starts with "." has of itself
// and so loses in the rename. Once the name is replaced a failure here is
// no failure of the replace.
void mend_attributes(const std::wstring& to, DWORD attributes) {
    DWORD want = attributes & (kept_attributes | FILE_ATTRIBUTE_READONLY);
    DWORD now = GetFileAttributesW(to.c_str());
    if (now != INVALID_FILE_ATTRIBUTES && (now & (kept_attributes | FILE_ATTRIBUTE_READONLY)) != want)
        SetFileAttributesW(to.c_str(), want != 0 ? want : FILE_ATTRIBUTE_NORMAL);
}

// Both replaces: gives `from` the name `to`, replacing the file `to` names.
// Full paths: ReplaceFileW needs the folder (Wine's finds none in a bare
// name, and fails with ERROR_DIRECTORY).
bool replace_named(std::wstring from, std::wstring to, read_only if_read_only, error_code& err) {
    win32::full_path(from);
    win32::full_path(to);
    DWORD attributes = GetFileAttributesW(to.c_str());
    // A read-only file is one Windows will not delete, and so not replace
    // either; asked first, as not every implementation of the call refuses.
    if (if_read_only == read_only::refuse && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        err = ERROR_ACCESS_DENIED;
        return false;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (!take_old_files_marks(from, to, attributes, err))
            return false;
        if (ReplaceFileW(to.c_str(), from.c_str(), nullptr, 0, nullptr, nullptr)) {
            mend_attributes(to, attributes);
            flush_name(to.c_str());
            return true;
        }
        err = last_error();
        // Someone else holds the old file, or we may not touch it: a plain
        // move would fail the same way, or replace it with a file of wider
        // access, so it is not tried.
        if (refused_for_access(err)) {
            unmark(from);
            return false;
        }
        // A file system or a share that does not replace files this way, or
        // an old file that went meanwhile: the move below, whose new file
        // has the old one's marks already.
    }
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        err = last_error();
        if (attributes != INVALID_FILE_ATTRIBUTES)
            unmark(from);
        return false;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES)
        mend_attributes(to, attributes);
    return true;
}

// Both renames. Without MOVEFILE_REPLACE_EXISTING an existing name is never
// replaced; without MOVEFILE_COPY_ALLOWED another volume fails instead of
// copying. Written through: the new name is on the disk when the call
// returns.
bool rename_noreplace(const std::wstring& from, const std::wstring& to, error_code& err) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        err = last_error();
        return false;
    }
    return true;
}

// Both names of a rename or a replace, converted for the wide calls.
bool both_wide(const char* from, const char* to, bool native, std::wstring& wide_from, std::wstring& wide_to,
               error_code& err) {
    bool ok = native ? win32::native_to_wide(from, wide_from) && win32::native_to_wide(to, wide_to)
                     : to_wide(from, wide_from) && to_wide(to, wide_to);
    if (!ok)
        err = ERROR_INVALID_NAME;
    return ok;
}

}  // namespace

bool replace_folder_synced_utf8(const char* utf8_from, const char* utf8_to, error_code& err) {
    std::wstring from, to;
    return both_wide(utf8_from, utf8_to, false, from, to, err) &&
           replace_named(std::move(from), std::move(to), read_only::try_anyway, err);
}

bool replace_folder_unsynced_native(const char* native_from, const char* native_to, error_code& err) {
    std::wstring from, to;
    return both_wide(native_from, native_to, true, from, to, err) &&
           replace_named(std::move(from), std::move(to), read_only::refuse, err);
}

bool rename_noreplace_folder_synced_utf8(const char* utf8_from, const char* utf8_to, error_code& err) {
    std::wstring from, to;
    return both_wide(utf8_from, utf8_to, false, from, to, err) && rename_noreplace(from, to, err);
}

bool rename_noreplace_folder_unsynced_native(const char* native_from, const char* native_to, error_code& err) {
    std::wstring from, to;
    return both_wide(native_from, native_to, true, from, to, err) && rename_noreplace(from, to, err);
}

bool is_cross_device(error_code err) { return err == ERROR_NOT_SAME_DEVICE; }

namespace {

// FILETIME counts 100 ns from 1601; stamps count ns from 1970.
std::int64_t ns_since_1970(const FILETIME& t) {
    std::int64_t ticks =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime);
    return (ticks - 116444736000000000LL) * 100;
}

// A device name (NUL, CON, COM1, nul.000 and the like) is told by its
// full path, which Windows spells \\.\NAME, without opening the device:
// some cannot be opened without access rights, and opening a port is not
// without effect.
bool is_device_name(const std::wstring& wide) {
    wchar_t full[16];
    DWORD n = GetFullPathNameW(wide.c_str(), 16, full, nullptr);
    return n >= 4 && n < 16 && std::wstring_view(full, 4) == L"\\\\.\\";
}

// What the open `f` is: a disk file or a folder (or a device) behind it.
path_kind kind_of_open(file_ptr& f) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(f->handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(f->handle, &info))
        return path_kind::other;
    constexpr DWORD not_a_file = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return (info.dwFileAttributes & not_a_file) != 0 ? path_kind::other : path_kind::regular;
}

file_stamp stamp_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return file_stamp{id_of(info), static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow,
                      ns_since_1970(info.ftLastWriteTime)};
}

bool stamp_of(file_ptr f, file_stamp& s) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!f || !GetFileInformationByHandle(f->handle, &info))
        return false;
    s = stamp_of(info);
    return true;
}

}  // namespace

bool stamp_of_file(file* f, file_stamp& s, error_code& err) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(f->handle, &info)) {
        err = last_error();
        return false;
    }
    s = stamp_of(info);
    return true;
}

bool stamp_of_path_utf8(const char* path, file_stamp& s) {
    error_code err = 0;
    return stamp_of(open_wide(path, 0, share_all, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, err), s);
}

bool stamp_of_path_native(const char* path, file_stamp& s) {
    error_code err = 0;
    std::wstring wide;
    return win32::native_to_wide(path, wide) &&
           stamp_of(wrap(CreateFileW(wide.c_str(), 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                     nullptr),
                         err),
                    s);
}

path_kind kind_of_path_utf8(const char* path) {
    error_code ignored = 0;
    return kind_of_path_utf8(path, ignored);
}

path_kind kind_of_path_utf8(const char* path, error_code& err) {
    std::wstring wide;
    if (!to_wide(path, wide)) {
        err = ERROR_INVALID_NAME;
        return path_kind::unknown;
    }
    if (is_device_name(wide))
        return path_kind::other;
    // Anything else opened as it is, a link not followed, with no access
    // rights.
    file_ptr f =
        open_wide(path, 0, share_all, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, err);
    if (!f)
        return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? path_kind::missing : path_kind::unknown;
    return kind_of_open(f);
}

path_kind kind_of_target_utf8(const char* path) {
    std::wstring wide;
    if (!to_wide(path, wide))
        return path_kind::unknown;
    if (is_device_name(wide))
        return path_kind::other;
    // Followed to its end, with no access rights: a folder opens only with
    // backup semantics.
    error_code err = 0;
    file_ptr f = open_wide(path, 0, share_all, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, err);
    if (!f)
        return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? path_kind::missing : path_kind::unknown;
    return kind_of_open(f);
}

bool link_count_of_file(file* f, std::uint64_t& links, error_code& err) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(f->handle, &info)) {
        err = last_error();
        return false;
    }
    links = info.nNumberOfLinks;
    return true;
}

std::size_t folder_length_utf8(std::string_view path) { return folder_length(path); }

}  // namespace plat

namespace plat {

bool is_folder_utf8(const char* path) {
    std::wstring wide;
    if (!win32::to_wide(path, wide))
        return false;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool make_folder_utf8(const char* path, error_code& err) {
    std::wstring wide;
    if (!win32::to_wide(path, wide)) {
        err = ERROR_INVALID_NAME;
        return false;
    }
    if (!CreateDirectoryW(wide.c_str(), nullptr)) {
        err = win32::last_error();
        return false;
    }
    return true;
}

}  // namespace plat
