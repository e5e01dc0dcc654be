// The platform layer on Windows (32-bit, built with MinGW-w64).
//
// UTF-8 names go through the wide Win32 calls, converted to UTF-16; native
// names (tavolext's) go through the narrow calls exactly as given, and the
// application manifest makes the narrow code page UTF-8 where Windows
// honours it.
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/utf16.h"

// MinGW's start-up code can expand wildcards on the command line; these
// tools take every argument as one name, "*" and "?" included.
extern "C" {
int _dowildcard = 0;
}

// The C runtime's own splitting of the command line, in UTF-16 (what wmain
// would receive).
struct startup_info {
    int new_mode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                              startup_info* info);

// Every file is a Win32 handle: the cores buffer what they read and write
// themselves, so no C runtime stream sits between.
struct plat::file {
    HANDLE handle;
};

namespace plat {
namespace {

error_code last_error() { return static_cast<error_code>(GetLastError()); }

file_ptr wrap(HANDLE h, error_code& err) {
    if (h == INVALID_HANDLE_VALUE) {
        err = last_error();
        return nullptr;
    }
    return file_ptr(new file{h});
}

// UTF-8 to UTF-16 for the wide calls; false on anything not well-formed.
bool to_wide(const char* utf8, std::wstring& out) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (n <= 0)
        return false;
    out.resize(static_cast<std::size_t>(n));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out.data(), n) != n)
        return false;
    out.resize(static_cast<std::size_t>(n - 1));
    return true;
}

std::string from_wide(const wchar_t* wide) { return utf16_to_utf8(reinterpret_cast<const char16_t*>(wide)); }

// How much of `path` is its folder part: up to its last '\\' or '/', or a
// drive's "X:" alone; 0 for a name in the current folder.
std::size_t folder_length(std::string_view path) {
    std::size_t slash = path.find_last_of("\\/");
    if (slash != std::string_view::npos)
        return slash + 1;
    bool drive = path.size() >= 2 && path[1] == ':' &&
                 ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return drive ? 2 : 0;
}

// Every name FindFirstFileW finds for `pattern` ("." and ".." aside), each
// spelled after `folder`. A pattern that matches nothing fails with
// ERROR_FILE_NOT_FOUND; a listing that fails part way gives no names.
bool find_names(const std::wstring& pattern, const std::string& folder, std::vector<std::string>& names,
                error_code& err) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        err = last_error();
        return false;
    }
    names.clear();
    do {
        if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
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

file_ptr open_wide(const char* utf8_path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                   error_code& err) {
    std::wstring wide;
    if (!to_wide(utf8_path, wide)) {
        err = ERROR_INVALID_NAME;
        return nullptr;
    }
    return wrap(CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr), err);
}

file_ptr open_narrow(const char* native_path, DWORD access, DWORD share, DWORD disposition, error_code& err) {
    return wrap(CreateFileA(native_path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr), err);
}

// Only disk files have a size that says how much there is to read; a
// console or a pipe would block.
file_ptr only_disk_file(file_ptr f, error_code& err) {
    if (f && GetFileType(f->handle) != FILE_TYPE_DISK) {
        err = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    return f;
}

struct text_mode_stdout {
    text_mode_stdout() { _setmode(_fileno(stdout), _O_TEXT); }
};
const text_mode_stdout stdout_in_text_mode;

file_id id_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return file_id{info.dwVolumeSerialNumber,
                   static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Puts a file that just took the name `path` on the disk with its name, as
// MOVEFILE_WRITE_THROUGH does after a move: ReplaceFileW has no such flag.
bool flush_name(const std::wstring& path, error_code& err) {
    file_ptr f = wrap(CreateFileW(path.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                  nullptr),
                      err);
    if (!f || !FlushFileBuffers(f->handle)) {
        if (f)
            err = last_error();
        return false;
    }
    return close_file(f, err);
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

}  // namespace

void file_closer::operator()(file* f) const {
    CloseHandle(f->handle);
    delete f;
}

namespace {
std::FILE* console = stdout;
}  // namespace

void console_write(std::string_view text) {
    // The console is in text mode: the C runtime writes each "\n" as CR LF.
    std::fwrite(text.data(), 1, text.size(), console);
}

void console_line(std::string_view line) {
    console_write(line);
    std::fputc('\n', console);
}

void console_flush() { std::fflush(console); }

void console_to_standard_error() {
    // What the C runtime holds for stdout goes out now, before any data
    // written to its handle by standard_output().
    std::fflush(stdout);
    // Text mode, as stdout has (a process started without a standard error
    // has no descriptor to set).
    int fd = _fileno(stderr);
    if (fd >= 0)
        _setmode(fd, _O_TEXT);
    console = stderr;
}

file* standard_output() {
    // The process's handle, not the C runtime's stdout: raw bytes, and no
    // buffer of the C runtime's in between. A process without one gets a
    // handle every write fails on.
    static file out{GetStdHandle(STD_OUTPUT_HANDLE)};
    return &out;
}

// FormatMessage needs nothing loaded first.
void prepare_error_texts() {}

std::string error_text(error_code code) {
    char* message = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             reinterpret_cast<LPSTR>(&message), 0, nullptr);
    std::string ansi;
    if (n != 0 && message != nullptr)
        ansi.assign(message, n);
    if (message != nullptr)
        LocalFree(message);
    // Every text from the message table ends in a line break.
    if (ansi.size() >= 2)
        ansi.resize(ansi.size() - 2);
    if (ansi.empty())
        return ansi;
    int wn = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::u16string wide(static_cast<std::size_t>(wn > 0 ? wn : 0), u'\0');
    if (wn > 0)
        MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()),
                            reinterpret_cast<wchar_t*>(wide.data()), wn);
    return utf16_to_utf8(wide);
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int wargc = 0;
    wchar_t** wargv = nullptr;
    wchar_t** wenv = nullptr;
    startup_info info{0};
    std::vector<std::string> args;
    if (__wgetmainargs(&wargc, &wargv, &wenv, 0, &info) != 0 || wargv == nullptr) {
        for (int i = 1; i < argc; ++i)
            args.emplace_back(argv[i]);
        return args;
    }
    for (int i = 1; i < wargc; ++i)
        args.push_back(from_wide(wargv[i]));
    return args;
}

std::vector<std::string> expand_wildcards_utf8(const std::vector<std::string>& operands) {
    std::vector<std::string> out;
    for (const std::string& operand : operands) {
        std::size_t folder = folder_length(operand);
        std::vector<std::string> matches;
        std::wstring pattern;
        error_code err = 0;
        // Only the last part is a pattern: FindFirstFileW matches no other.
        if (operand.find_first_of("*?", folder) != std::string::npos && to_wide(operand.c_str(), pattern) &&
            find_names(pattern, operand.substr(0, folder), matches, err) && !matches.empty()) {
            // All share the folder part: the whole names sort as the matches do.
            std::sort(matches.begin(), matches.end());
            out.insert(out.end(), matches.begin(), matches.end());
        } else {
            out.push_back(operand);
        }
    }
    return out;
}

file_ptr open_read_utf8(const char* path, error_code& err) {
    return only_disk_file(open_wide(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, err),
                          err);
}

file_ptr open_read_native(const char* path, error_code& err) {
    // Sharing as the C runtime's fopen does, and deleting too: the
    // temporary file is read back this way (for a copy to another volume)
    // while its hold, which allows deleting and renaming it, is open.
    return only_disk_file(open_narrow(path, GENERIC_READ, share_all, OPEN_EXISTING, err), err);
}

file_ptr create_or_empty_utf8(const char* path, error_code& err) {
    // A device name (NUL, CON, COM1, nul.000 and the like) opens the device;
    // only a disk file is a piece. Emptying a disk file at the open is what
    // is asked, and a device is not emptied by it.
    // A link or junction of that name is opened as itself and refused, so
    // nothing is written through one planted there; what passes is emptied
    // only once it is known to be a plain file.
    file_ptr f = only_disk_file(
        open_wide(path, GENERIC_WRITE, 0, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, err), err);
    if (!f)
        return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(f->handle, &info)) {
        err = last_error();
        return nullptr;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        err = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    if (!SetEndOfFile(f->handle)) {
        err = last_error();
        return nullptr;
    }
    return f;
}

file_ptr create_held_native(const char* path, const file_id& input, bool& is_input, file_ptr& hold,
                            error_code& err) {
    is_input = false;
    // Opened with readers and deleters allowed but no other writer, so a
    // second run's open fails before it can touch the file. Deleting and
    // renaming stay possible while it is open, so the hold keeps the file
    // through the move. A link or junction of that name is opened as
    // itself, and refused. A file found there that passes the checks, left
    // by an earlier run, is deleted and a new one made: what others kept of
    // the old one never reaches the decoded data. The handle handed out is
    // a second handle to the same open file: closing it ends no hold.
    for (int attempt = 0; attempt < 16; ++attempt) {
        HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        // What this run made, it removes again when a later step fails; a
        // file it found is left as it was.
        bool created = h != INVALID_HANDLE_VALUE && GetLastError() != ERROR_ALREADY_EXISTS;
        file_ptr held = wrap(h, err);
        if (!held)
            return nullptr;
        auto delete_on_close = [&] {
            FILE_DISPOSITION_INFO disposition{TRUE};
            return SetFileInformationByHandle(held->handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
        };
        auto fail = [&](error_code why) {
            err = why;
            if (created)
                delete_on_close();
            return nullptr;
        };
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(held->handle, &info))
            return fail(last_error());
        if (GetFileType(held->handle) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return fail(ERROR_INVALID_PARAMETER);
        // Emptying it would lose the input before it was read.
        if (id_of(info) == input) {
            is_input = true;
            return fail(ERROR_INVALID_PARAMETER);
        }
        // A file with a second name stays readable and writable under that
        // name after the run.
        if (info.nNumberOfLinks != 1)
            return fail(ERROR_ACCESS_DENIED);
        if (!created) {
            if (!delete_on_close())
                return fail(last_error());
            continue;  // closed here, and gone with its last handle
        }
        HANDLE data = INVALID_HANDLE_VALUE;
        if (!DuplicateHandle(GetCurrentProcess(), held->handle, GetCurrentProcess(), &data, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            return fail(last_error());
        hold = std::move(held);
        return file_ptr(new file{data});
    }
    err = ERROR_SHARING_VIOLATION;
    return nullptr;
}

name_of is_name_of_native(const char* path, file* f) {
    file_stamp held, named;
    error_code err = 0;
    if (!stamp_of_file(f, held, err))
        return name_of::unknown;
    if (!stamp_of_path_native(path, named)) {
        DWORD why = GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
        return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ? name_of::other : name_of::unknown;
    }
    // A volume serial number of 0 is one the system did not give (Wine has
    // none for a file this run created and holds): the index alone tells.
    bool same_volume = named.id.volume == held.id.volume || named.id.volume == 0 || held.id.volume == 0;
    return same_volume && named.id.index == held.id.index ? name_of::same : name_of::other;
}

bool rewind_file(file* f, error_code& err) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(f->handle, zero, nullptr, FILE_BEGIN)) {
        err = last_error();
        return false;
    }
    return true;
}

// The folder part of `target` (up to its last '/', '\\' or ':') and a short
// name of this process's own in it, a new one each call: a name near the
// file system's limit leaves no room for a suffix.
std::string name_beside(const char* target) {
    static std::atomic<unsigned> counter{0};
    std::string path(target);
    std::size_t cut = path.find_last_of("/\\:");
    path.resize(cut == std::string::npos ? 0 : cut + 1);
    char name[48];
    std::snprintf(name, sizeof name, ".tavol-%lx-%u.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                  counter++);
    return path + name;
}

file_ptr create_beside_native(const char* target, std::string& path, error_code& err) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = name_beside(target);
        // Deletable while open: the console's handler removes it on Ctrl-C.
        file_ptr f = open_narrow(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW, err);
        if (f || err != ERROR_FILE_EXISTS)
            return f;
    }
    err = ERROR_FILE_EXISTS;
    return nullptr;
}

bool move_beside_native(const char* from, const char* target, std::string& path, error_code& err) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = name_beside(target);
        if (rename_noreplace_native(from, path.c_str(), err))
            return true;
        if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS)
            return false;
    }
    err = ERROR_FILE_EXISTS;
    return false;
}

// Renames are written through (see rename_noreplace_native): there is no
// folder to flush.
bool sync_folder_of_native(const char*, error_code&) { return true; }

bool names_beside_utf8(const char* path, std::vector<std::string>& names, error_code& err) {
    std::string folder(path, folder_length(path));
    std::wstring pattern;
    if (!to_wide((folder + "*").c_str(), pattern)) {
        err = ERROR_INVALID_NAME;
        return false;
    }
    if (find_names(pattern, folder, names, err))
        return true;
    // Only a drive's root can have nothing in it, not even "." and "..".
    if (err != ERROR_FILE_NOT_FOUND)
        return false;
    names.clear();
    return true;
}

file_ptr create_beside_utf8(const char* target, file* like, std::string& path, error_code& err) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (like != nullptr && !GetFileInformationByHandle(like->handle, &info)) {
        err = last_error();
        return nullptr;
    }
    // The read-only attribute would keep the replacement from ever being
    // replaced or deleted; the others are kept.
    DWORD attributes = info.dwFileAttributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = name_beside(target);
        // Readable as well, for the caller to check what it wrote. Nobody
        // else may read or write it while it is open; deleting is shared so
        // that the console's handler (start_program) can remove it at Ctrl-C
        // while it is being written.
        file_ptr f = open_wide(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW,
                               attributes ? attributes : FILE_ATTRIBUTE_NORMAL, err);
        if (!f && err == ERROR_FILE_EXISTS)
            continue;
        if (f && like != nullptr && !copy_access(like, f.get(), err)) {
            f.reset();
            error_code ignored = 0;
            remove_utf8(path.c_str(), ignored);
            return nullptr;
        }
        return f;
    }
    err = ERROR_FILE_EXISTS;
    return nullptr;
}

bool close_file(file_ptr& f, error_code& err) {
    if (!f)
        return true;
    file* raw = f.release();
    bool ok = CloseHandle(raw->handle) != 0;
    if (!ok)
        err = last_error();
    delete raw;
    return ok;
}

bool size_of_path_utf8(const char* path, std::uint64_t& size, error_code& err) {
    std::wstring wide;
    if (!to_wide(path, wide)) {
        err = ERROR_INVALID_NAME;
        return false;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        err = last_error();
        return false;
    }
    size = static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    return true;
}

bool size_of_file(file* f, std::uint64_t& size, error_code& err) {
    LARGE_INTEGER li;
    if (!GetFileSizeEx(f->handle, &li)) {
        err = last_error();
        return false;
    }
    size = static_cast<std::uint64_t>(li.QuadPart);
    return true;
}

bool read_exact(file* f, void* buf, std::size_t n, error_code& err) {
    // One request for the whole file.
    DWORD got = 0;
    if (!ReadFile(f->handle, buf, static_cast<DWORD>(n), &got, nullptr)) {
        err = last_error();
        return false;
    }
    if (got != n) {
        err = ERROR_HANDLE_EOF;
        return false;
    }
    return true;
}

bool read_some(file* f, void* buf, std::size_t n, std::size_t& got, error_code& err) {
    DWORD read = 0;
    if (!ReadFile(f->handle, buf, static_cast<DWORD>(n), &read, nullptr)) {
        err = last_error();
        got = 0;
        return false;
    }
    got = read;
    return true;
}

bool write_all(file* f, const void* buf, std::size_t n, error_code& err) {
    auto* p = static_cast<const unsigned char*>(buf);
    while (n > 0) {
        DWORD wrote = 0;
        if (!WriteFile(f->handle, p, static_cast<DWORD>(n), &wrote, nullptr)) {
            err = last_error();
            return false;
        }
        if (wrote == 0) {
            err = ERROR_DISK_FULL;
            return false;
        }
        p += wrote;
        n -= wrote;
    }
    return true;
}

bool sync_file(file* f, error_code& err) {
    if (!FlushFileBuffers(f->handle)) {
        err = last_error();
        return false;
    }
    return true;
}

// Windows has no call that starts a write-back without waiting for it.
void start_write_back(file*, std::uint64_t, std::uint64_t) {}

// Not asked of Windows: the programs write there as they always have.
bool reserve_space(file*, std::uint64_t) { return false; }

// No flusher: the programs' handles are synchronous, and on such a handle
// FlushFileBuffers and WriteFile wait for each other, so a flush alongside
// would stop the writes it means to overlap.
struct flusher {};
void flusher_ender::operator()(flusher* fl) const { delete fl; }
flusher_ptr start_flushing(file*) { return nullptr; }
void request_flush(flusher*) {}
bool end_flushing(flusher_ptr& fl, error_code&) {
    fl.reset();
    return true;
}

bool remove_native(const char* path, error_code& err) {
    if (!DeleteFileA(path)) {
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

bool replace_utf8(const char* utf8_from, const char* utf8_to, error_code& err) {
    std::wstring from, to;
    if (!to_wide(utf8_from, from) || !to_wide(utf8_to, to)) {
        err = ERROR_INVALID_NAME;
        return false;
    }
    // Over an existing file, ReplaceFileW: the new file takes the old one's
    // ACL and attributes, which copy_access leaves to it.
    if (GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (ReplaceFileW(to.c_str(), from.c_str(), nullptr, 0, nullptr, nullptr)) {
            // Once replaced, the call has succeeded: the flush is as far as
            // this user may open the new file for it.
            error_code ignored = 0;
            flush_name(to, ignored);
            return true;
        }
        err = last_error();
        // Someone else holds the old file, or we may not touch it: a plain
        // move would fail the same way, or replace it with a file of wider
        // access, so it is not tried.
        if (refused_for_access(err))
            return false;
        // A file system or a share that does not replace files this way, or
        // an old file that went meanwhile: the move below, whose new file
        // has the access its folder gives new files.
    }
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        err = last_error();
        return false;
    }
    return true;
}

bool replace_native(const char* from, const char* to, error_code& err) {
    // A read-only file is one Windows will not delete, and so not replace
    // either; asked first, as not every implementation of the call refuses.
    DWORD attributes = GetFileAttributesA(to);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        err = ERROR_ACCESS_DENIED;
        return false;
    }
    // ReplaceFileA, as replace_utf8 does: the new file takes the old one's
    // ACL and attributes.
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (ReplaceFileA(to, from, nullptr, 0, nullptr, nullptr)) {
            // Once replaced, the call has succeeded: the flush is as far as
            // this user may open the new file for it.
            HANDLE h = CreateFileA(to, GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                FlushFileBuffers(h);
                CloseHandle(h);
            }
            return true;
        }
        err = last_error();
        if (refused_for_access(err))
            return false;
    }
    if (!MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        err = last_error();
        return false;
    }
    return true;
}

bool rename_noreplace_utf8(const char* utf8_from, const char* utf8_to, error_code& err) {
    std::wstring from, to;
    if (!to_wide(utf8_from, from) || !to_wide(utf8_to, to)) {
        err = ERROR_INVALID_NAME;
        return false;
    }
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        err = last_error();
        return false;
    }
    return true;
}

bool rename_noreplace_native(const char* native_from, const char* native_to, error_code& err) {
    // Without MOVEFILE_REPLACE_EXISTING an existing name is never replaced;
    // without MOVEFILE_COPY_ALLOWED another volume fails instead of copying.
    // Written through: the new name is on the disk when the call returns.
    if (!MoveFileExA(native_from, native_to, MOVEFILE_WRITE_THROUGH)) {
        err = last_error();
        return false;
    }
    return true;
}

bool is_cross_device(error_code err) { return err == ERROR_NOT_SAME_DEVICE; }

// ---- Stamps and kinds ------------------------------------------------------------

namespace {

// FILETIME counts 100 ns from 1601; stamps count ns from 1970.
std::int64_t ns_since_1970(const FILETIME& t) {
    std::int64_t ticks = static_cast<std::int64_t>(static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime);
    return (ticks - 116444736000000000LL) * 100;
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
    return stamp_of(
        wrap(CreateFileA(path, 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr), err), s);
}

path_kind kind_of_path_utf8(const char* path) {
    error_code ignored = 0;
    return kind_of_path_utf8(path, ignored);
}

path_kind kind_of_path_utf8(const char* path, error_code& err) {
    // A device name (NUL, CON, COM1, nul.000 and the like) is told by its
    // full path, which Windows spells \\.\NAME, without opening the
    // device: some cannot be opened without access rights, and opening a
    // port is not without effect.
    std::wstring wide;
    if (!to_wide(path, wide)) {
        err = ERROR_INVALID_NAME;
        return path_kind::unknown;
    }
    wchar_t full[16];
    DWORD n = GetFullPathNameW(wide.c_str(), 16, full, nullptr);
    if (n >= 4 && n < 16 && std::wstring_view(full, 4) == L"\\\\.\\")
        return path_kind::other;
    // Anything else opened as it is, a link not followed, with no access
    // rights.
    file_ptr f = open_wide(path, 0, share_all, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                           err);
    if (!f)
        return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? path_kind::missing : path_kind::unknown;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(f->handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(f->handle, &info))
        return path_kind::other;
    constexpr DWORD not_a_file = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return (info.dwFileAttributes & not_a_file) != 0 ? path_kind::other : path_kind::regular;
}

// ---- Access ------------------------------------------------------------------------

// Nothing to do here: see platform.h. A new file beside the target has the
// access its folder gives new files until ReplaceFileW gives it the old
// file's; it holds nothing but what is written to it meanwhile.
bool copy_access(file*, file*, error_code&) { return true; }

bool same_owner(file*, file*) { return true; }

// ---- Signals: the console's events -------------------------------------------------

namespace {

// The console's handler runs on a thread of its own, at any moment: the
// list and every hold are one lock, which the handler keeps until the
// process is gone.
struct registry_lock {
    CRITICAL_SECTION section;
    registry_lock() { InitializeCriticalSection(&section); }
};
registry_lock registry;

struct signal_slot {
    bool used;
    wchar_t path[4096];
};
signal_slot signal_slots[16];

BOOL WINAPI remove_and_end(DWORD event) {
    EnterCriticalSection(&registry.section);
    for (signal_slot& slot : signal_slots)
        if (slot.used)
            DeleteFileW(slot.path);
    // 128 + the number of the POSIX signal that stands for the event.
    UINT status = event == CTRL_C_EVENT ? 128 + 2 : event == CTRL_BREAK_EVENT ? 128 + 21 : 128 + 1;
    ExitProcess(status);
}

// The name in the form DeleteFileW takes, without allocating; false when it
// does not fit or does not convert.
bool slot_name(UINT code_page, const char* path, wchar_t (&out)[4096]) {
    DWORD flags = code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    return MultiByteToWideChar(code_page, flags, path, -1, out, 4096) > 0;
}

void register_path(UINT code_page, const char* path) {
    static wchar_t name[4096];
    EnterCriticalSection(&registry.section);
    if (slot_name(code_page, path, name)) {
        signal_slot* free_slot = nullptr;
        bool known = false;
        for (signal_slot& slot : signal_slots) {
            known = known || (slot.used && wcscmp(slot.path, name) == 0);
            if (!slot.used && free_slot == nullptr)
                free_slot = &slot;
        }
        if (!known && free_slot != nullptr) {
            wcscpy(free_slot->path, name);
            free_slot->used = true;
        }
    }
    LeaveCriticalSection(&registry.section);
}

void unregister_path(UINT code_page, const char* path) {
    static wchar_t name[4096];
    EnterCriticalSection(&registry.section);
    if (slot_name(code_page, path, name))
        for (signal_slot& slot : signal_slots)
            if (slot.used && wcscmp(slot.path, name) == 0)
                slot.used = false;
    LeaveCriticalSection(&registry.section);
}

}  // namespace

void start_program() { SetConsoleCtrlHandler(remove_and_end, TRUE); }

void remove_on_signal_utf8(const char* path) { register_path(CP_UTF8, path); }
void remove_on_signal_native(const char* path) { register_path(CP_ACP, path); }
void keep_on_signal_utf8(const char* path) { unregister_path(CP_UTF8, path); }
void keep_on_signal_native(const char* path) { unregister_path(CP_ACP, path); }

std::uint64_t address_space_limit() {
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return UINT64_MAX;
    return status.ullTotalVirtual;
}

unsigned processor_count() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned n = 0;
        for (; process != 0; process &= process - 1)
            ++n;
        return n;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1;
}

void hold_signals() { EnterCriticalSection(&registry.section); }
void release_signals() { LeaveCriticalSection(&registry.section); }

}  // namespace plat
