// Open files on Windows: opening, creating, closing, reading and writing.
// Every file is a Win32 handle.
#include <cstdint>
#include <string>

#include <windows.h>

#include "platform/access.h"
#include "platform/files.h"
#include "platform/win32/file_impl.h"

namespace plat {

using win32::id_of;
using win32::last_error;
using win32::name_beside;
using win32::open_wide;
using win32::share_all;
using win32::to_wide;
using win32::wrap;

file_ptr win32::open_wide(const char* utf8_path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                          error_code& err) {
    std::wstring wide;
    if (!to_wide(utf8_path, wide)) {
        err = ERROR_INVALID_NAME;
        return nullptr;
    }
    std::unique_ptr<file> box = win32::new_wrapper();
    return win32::wrap_into(box, CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr), err);
}

namespace {

// A native name opened with CreateFileW, converted as CreateFileA would,
// in its long form.
file_ptr open_narrow(const char* native_path, DWORD access, DWORD share, DWORD disposition, error_code& err) {
    std::wstring wide;
    if (!win32::native_to_wide(native_path, wide)) {
        err = ERROR_INVALID_NAME;
        return nullptr;
    }
    std::unique_ptr<file> box = win32::new_wrapper();
    return win32::wrap_into(
        box, CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr), err);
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

}  // namespace

void file_closer::operator()(file* f) const {
    CloseHandle(f->handle);
    delete f;
}

file_ptr open_read_deny_writers_utf8(const char* path, error_code& err) {
    return only_disk_file(open_wide(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, err),
                          err);
}

file_ptr open_read_share_all_native(const char* path, error_code& err) {
    // Sharing as the C runtime's fopen does, and deleting too: the
    // temporary file is read back this way (for a copy to another volume)
    // while its hold, which allows deleting and renaming it, is open.
    return only_disk_file(open_narrow(path, GENERIC_READ, share_all, OPEN_EXISTING, err), err);
}

file_ptr create_or_empty_utf8(const char* path, file* like, error_code& err) {
    std::wstring wide;
    if (!to_wide(path, wide)) {
        err = ERROR_INVALID_NAME;
        return nullptr;
    }
    // A device name (NUL, CON, COM1, nul.000 and the like) opens the device;
    // only a disk file is a piece. Emptying a disk file at the open is what
    // is asked, and a device is not emptied by it.
    // A link or junction of that name is opened as itself and refused, so
    // nothing is written through one planted there; what passes is emptied
    // only once it is known to be a plain file of this user's. WRITE_DAC
    // gives a new file the access of `like`.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE | WRITE_DAC, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool created = h != INVALID_HANDLE_VALUE && GetLastError() != ERROR_ALREADY_EXISTS;
    file_ptr f = only_disk_file(wrap(h, err), err);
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
    if (!created && !win32::owned_by_caller(f->handle, err))
        return nullptr;
    if (created && like != nullptr && !copy_access(like, f.get(), err)) {
        f.reset();
        error_code ignored = 0;
        remove_utf8(path, ignored);
        return nullptr;
    }
    if (!SetEndOfFile(f->handle)) {
        err = last_error();
        return nullptr;
    }
    return f;
}

file_ptr create_held_native(const char* path, const file_id& input, bool& is_input, file_ptr& hold, error_code& err) {
    is_input = false;
    // Opened with readers and deleters allowed but no other writer, so a
    // second run's open fails before it can touch the file. Deleting and
    // renaming stay possible while it is open, so the hold keeps the file
    // through the move. A link or junction of that name is opened as
    // itself, and refused. A file found there that passes the checks, left
    // by an earlier run, is deleted and a new one made: what others kept of
    // the old one never reaches the decoded data. The handle handed out is
    // a second handle to the same open file: closing it ends no hold. The
    // hold may set the DACL: beside the input it takes the input's.
    std::wstring wide;
    if (!win32::native_to_wide(path, wide)) {
        err = ERROR_INVALID_NAME;
        return nullptr;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::unique_ptr<file> box = win32::new_wrapper();
        HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        // What this run made, it removes again when a later step fails; a
        // file it found is left as it was.
        bool created = h != INVALID_HANDLE_VALUE && GetLastError() != ERROR_ALREADY_EXISTS;
        file_ptr held = win32::wrap_into(box, h, err);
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
        if (GetFileType(held->handle) != FILE_TYPE_DISK ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return fail(ERROR_INVALID_PARAMETER);
        // Emptying it would lose the input before it was read.
        if (id_of(info) == input) {
            is_input = true;
            return fail(ERROR_INVALID_PARAMETER);
        }
        // A file with a second name, or one of another user's, stays
        // readable and writable by others after the run.
        if (info.nNumberOfLinks != 1)
            return fail(ERROR_ACCESS_DENIED);
        error_code owner_err = 0;
        if (!created && !win32::owned_by_caller(held->handle, owner_err))
            return fail(owner_err);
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

file_ptr create_temporary(error_code& err) {
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH || GetTempFileNameW(folder, L"tvl", 0, name) == 0) {
        err = last_error();
        return nullptr;
    }
    // GetTempFileNameW made the file; this handle takes it over, shared
    // with nobody, and the system deletes it when the handle closes.
    HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        err = last_error();
        DeleteFileW(name);
        return nullptr;
    }
    return wrap(h, err);
}

bool rewind_file(file* f, error_code& err) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(f->handle, zero, nullptr, FILE_BEGIN)) {
        err = last_error();
        return false;
    }
    return true;
}

file_ptr create_beside_native(const char* target, std::string& path, error_code& err) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = name_beside(target);
        // Deletable while open: the console's handler removes it on Ctrl-C.
        // WRITE_DAC: it takes the access of the file it stands for.
        file_ptr f = open_narrow(path.c_str(), GENERIC_WRITE | WRITE_DAC, FILE_SHARE_DELETE, CREATE_NEW, err);
        if (f || err != ERROR_FILE_EXISTS)
            return f;
    }
    err = ERROR_FILE_EXISTS;
    return nullptr;
}

file_ptr create_beside_utf8(const char* target, file* like, std::string& path, error_code& err, error_code* mode_err) {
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
        // Readable as well, for the caller to check what it wrote, and its
        // DACL settable for copy_access. Nobody else may read or write it
        // while it is open; deleting is shared so that the console's handler
        // (start_program) can remove it at Ctrl-C while it is being written.
        file_ptr f = open_wide(path.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC, FILE_SHARE_DELETE, CREATE_NEW,
                               attributes ? attributes : FILE_ATTRIBUTE_NORMAL, err);
        if (!f && err == ERROR_FILE_EXISTS)
            continue;
        if (f && like != nullptr && !copy_access(like, f.get(), err, mode_err)) {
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

file_ptr open_null_device_utf8(const char* path, error_code& err) {
    err = 0;
    std::wstring wide;
    if (!to_wide(path, wide))
        return nullptr;
    // Windows spells the device's full path \\.\NUL, whatever the name's
    // folder and extension; told without opening anything.
    wchar_t full[16];
    DWORD n = GetFullPathNameW(wide.c_str(), 16, full, nullptr);
    const std::wstring_view device = L"\\\\.\\NUL";
    if (n != device.size())
        return nullptr;
    for (std::size_t k = 0; k < device.size(); ++k)
        if ((full[k] >= L'a' && full[k] <= L'z' ? full[k] - L'a' + L'A' : full[k]) != device[k])
            return nullptr;
    return wrap(CreateFileW(L"\\\\.\\NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr),
                err);
}

}  // namespace plat
