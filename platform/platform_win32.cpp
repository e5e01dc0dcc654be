// The platform layer on Windows (32-bit, built with MinGW-w64).
//
// The splitter's files go through the wide Win32 calls, its UTF-8 names
// converted to UTF-16, with share modes. The decompressor's files go through
// the C runtime's narrow calls with its path exactly as given; the
// application manifest makes the narrow code page UTF-8 where Windows
// honours it.
#include "platform/platform.h"

#include <cerrno>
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

// Exactly one of the two is set: a Win32 handle for the splitter's files, a
// C runtime stream for the decompressor's. A borrowed stream belongs to
// another handle (the temporary file's hold): closing it only flushes it.
struct plat::file {
    HANDLE handle;
    std::FILE* stream;
    bool borrowed = false;
};

namespace plat {
namespace {

HANDLE os_handle(file* f) {
    return f->stream ? reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f->stream))) : f->handle;
}

error_code last_error() { return static_cast<error_code>(GetLastError()); }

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

HANDLE create_wide(const char* utf8_path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                   error_code& err) {
    std::wstring wide;
    if (!to_wide(utf8_path, wide)) {
        err = ERROR_INVALID_NAME;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        err = last_error();
    return h;
}

// Only disk files have a size that says how much there is to read; a
// console or a pipe would block.
bool is_disk_file(HANDLE h) { return GetFileType(h) == FILE_TYPE_DISK; }

// A C runtime stream in `mode` over the open handle `h`, which it then
// owns; on failure the handle is closed.
file* stream_over(HANDLE h, int fd_flags, const char* mode, error_code& err) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), fd_flags | _O_BINARY);
    if (fd < 0) {
        err = errno;
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, mode);
    if (stream == nullptr) {
        err = errno;
        _close(fd);
        return nullptr;
    }
    return new file{INVALID_HANDLE_VALUE, stream};
}

struct text_mode_stdout {
    text_mode_stdout() { _setmode(_fileno(stdout), _O_TEXT); }
};
const text_mode_stdout stdout_in_text_mode;

}  // namespace

void console_write(std::string_view text) {
    // stdout is in text mode: the C runtime writes each "\n" as CR LF.
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void console_flush() { std::fflush(stdout); }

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
        args.push_back(utf16_to_utf8(reinterpret_cast<const char16_t*>(wargv[i])));
    return args;
}

file* open_for_reading(const char* utf8_path, error_code& err) {
    HANDLE h = create_wide(utf8_path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, err);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    if (!is_disk_file(h)) {
        CloseHandle(h);
        err = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    return new file{h, nullptr};
}

file* create_for_writing(const char* utf8_path, error_code& err) {
    HANDLE h = create_wide(utf8_path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, err);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    return new file{h, nullptr};
}

file* open_input(const char* native_path, error_code& err) {
    // "rb", sharing as the C runtime's fopen does, and deleting too: the
    // temporary file is read back this way (for a copy to another volume)
    // while its hold, which allows deleting and renaming it, is open.
    HANDLE h = CreateFileA(native_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        err = last_error();
        return nullptr;
    }
    if (!is_disk_file(h)) {
        CloseHandle(h);
        err = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    return stream_over(h, _O_RDONLY, "rb", err);
}

file* create_temp(const char* native_path, file_ptr& hold, error_code& err) {
    // Opened with readers and deleters allowed but no other writer, so a
    // second run's open fails before it can empty the file; emptied only
    // then. Deleting and renaming stay possible while it is open, so the
    // one handle holds the file through the move: the stream handed out is
    // borrowed from the hold, and closing it only flushes it.
    HANDLE h = CreateFileA(native_path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        err = last_error();
        return nullptr;
    }
    if (!is_disk_file(h) || !SetEndOfFile(h)) {
        err = last_error();
        CloseHandle(h);
        return nullptr;
    }
    file* f = stream_over(h, 0, "wb+", err);
    if (f == nullptr)
        return nullptr;
    hold.reset(f);
    return new file{INVALID_HANDLE_VALUE, f->stream, true};
}

file* create_new(const char* native_path, error_code& err) {
    HANDLE h = CreateFileA(native_path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        err = last_error();
        return nullptr;
    }
    return stream_over(h, _O_WRONLY, "wb", err);
}

bool close_file(file* f, error_code& err) {
    if (f == nullptr)
        return true;
    bool ok;
    if (f->borrowed) {
        ok = std::fflush(f->stream) == 0 && !std::ferror(f->stream);
        if (!ok)
            err = errno;
    } else if (f->stream) {
        // A buffered write that failed may show only in the error state or
        // at the close: look at both.
        ok = std::fflush(f->stream) == 0 && !std::ferror(f->stream);
        if (!ok)
            err = errno;
        if (std::fclose(f->stream) != 0) {
            if (ok)
                err = errno;
            ok = false;
        }
    } else {
        ok = CloseHandle(f->handle) != 0;
        if (!ok)
            err = last_error();
    }
    delete f;
    return ok;
}

bool path_size(const char* utf8_path, std::uint64_t& size, error_code& err) {
    std::wstring wide;
    if (!to_wide(utf8_path, wide)) {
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

bool file_size(file* f, std::uint64_t& size, error_code& err) {
    LARGE_INTEGER li;
    if (!GetFileSizeEx(os_handle(f), &li)) {
        err = last_error();
        return false;
    }
    size = static_cast<std::uint64_t>(li.QuadPart);
    return true;
}

namespace {
file_id id_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return file_id{info.dwVolumeSerialNumber,
                   static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}
}  // namespace

bool file_identity(file* f, file_id& id, error_code& err) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(os_handle(f), &info)) {
        err = last_error();
        return false;
    }
    id = id_of(info);
    return true;
}

bool path_identity(const char* utf8_path, file_id& id) {
    // No access rights are asked for: this only looks, and never stands in
    // the way of anyone who has the file open.
    error_code err = 0;
    HANDLE h = create_wide(utf8_path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, err);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (ok)
        id = id_of(info);
    return ok;
}

bool read_exact(file* f, void* buf, std::size_t n, error_code& err) {
    if (f->stream) {
        if (std::fread(buf, 1, n, f->stream) != n) {
            err = std::ferror(f->stream) ? errno : EIO;
            return false;
        }
        return true;
    }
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
    if (f->stream) {
        got = std::fread(buf, 1, n, f->stream);
        if (got == 0 && std::ferror(f->stream)) {
            err = errno;
            return false;
        }
        return true;
    }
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
    if (f->stream) {
        if (std::fwrite(buf, 1, n, f->stream) != n) {
            err = errno;
            return false;
        }
        return true;
    }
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
    if (f->stream && std::fflush(f->stream) != 0) {
        err = errno;
        return false;
    }
    if (!FlushFileBuffers(os_handle(f))) {
        err = last_error();
        return false;
    }
    return true;
}

// Not asked of Windows: the programs write there as they always have.
bool reserve_space(file*, std::uint64_t) { return false; }

bool release_reserved_space(file*, error_code&) { return true; }

bool remove_file(const char* native_path, error_code& err) {
    if (std::remove(native_path) != 0) {
        err = errno;
        return false;
    }
    return true;
}

bool remove_utf8(const char* utf8_path, error_code& err) {
    std::wstring wide;
    if (!to_wide(utf8_path, wide)) {
        err = ERROR_INVALID_NAME;
        return false;
    }
    if (!DeleteFileW(wide.c_str())) {
        err = last_error();
        return false;
    }
    return true;
}

file* create_temp_beside(const char* utf8_path, file* like, std::string& temp_path, error_code& err) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (like != nullptr && !GetFileInformationByHandle(os_handle(like), &info)) {
        err = last_error();
        return nullptr;
    }
    // The read-only attribute would keep the replacement from ever being
    // replaced or deleted; the others are kept.
    DWORD attributes = info.dwFileAttributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%lu-%u.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                      counter++);
        temp_path = std::string(utf8_path) + suffix;
        HANDLE h = create_wide(temp_path.c_str(), GENERIC_WRITE, 0, CREATE_NEW,
                               attributes ? attributes : FILE_ATTRIBUTE_NORMAL, err);
        if (h == INVALID_HANDLE_VALUE && err == ERROR_FILE_EXISTS)
            continue;
        if (h == INVALID_HANDLE_VALUE)
            return nullptr;
        return new file{h, nullptr};
    }
    err = ERROR_FILE_EXISTS;
    return nullptr;
}

bool replace_file(const char* utf8_from, const char* utf8_to, error_code& err) {
    std::wstring from, to;
    if (!to_wide(utf8_from, from) || !to_wide(utf8_to, to)) {
        err = ERROR_INVALID_NAME;
        return false;
    }
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        err = last_error();
        return false;
    }
    return true;
}

bool rename_noreplace(const char* native_from, const char* native_to, error_code& err) {
    // Without MOVEFILE_REPLACE_EXISTING an existing name is never replaced;
    // without MOVEFILE_COPY_ALLOWED another volume fails instead of copying.
    if (!MoveFileExA(native_from, native_to, 0)) {
        err = last_error();
        return false;
    }
    return true;
}

bool is_cross_device(error_code err) { return err == ERROR_NOT_SAME_DEVICE; }

}  // namespace plat
