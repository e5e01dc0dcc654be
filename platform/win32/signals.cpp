// Signals on Windows: the console's events (Ctrl-C, Ctrl-Break, the
// console closed), which remove the run's registered files and end it.
#include <cstdlib>
#include <cwchar>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/signals.h"
#include "platform/utf16.h"
#include "platform/win32/file_impl.h"

namespace plat {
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

// The name in the form DeleteFileW takes (WTF-8 or the narrow code page
// converted, in its long form), without allocating; false when it does not
// fit or does not convert.
bool slot_name(UINT code_page, const char* path, wchar_t (&out)[4096]) {
    static wchar_t converted[4096];
    std::size_t length = 0;
    if (code_page == CP_UTF8) {
        if (!wtf8_to_utf16(path, reinterpret_cast<char16_t*>(converted), 4095, length))
            return false;
    } else {
        int n = MultiByteToWideChar(code_page, 0, path, -1, converted, 4096);
        if (n <= 0)
            return false;
        length = static_cast<std::size_t>(n - 1);
    }
    converted[length] = L'\0';
    return win32::long_form_into(converted, length, out, 4096);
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

// A standard handle that is missing or closed: the C runtime's stream of it
// fails every write, and the handle value may be another file's.
bool invalid_handle(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return true;
    return GetFileType(h) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR;
}

// Each invalid standard handle gets NUL, both as the process's handle and
// as the C runtime's descriptor 0, 1 or 2, in text mode as the console is.
void open_invalid_standard_handles() {
    const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int fd = 0; fd < 3; ++fd) {
        if (!invalid_handle(GetStdHandle(ids[fd])))
            continue;
        int null_fd = _open("NUL", _O_RDWR | _O_TEXT);
        if (null_fd < 0)
            std::abort();
        if (null_fd != fd) {
            if (_dup2(null_fd, fd) != 0)
                std::abort();
            _close(null_fd);  // a second handle of NUL: nothing to lose
        }
        SetStdHandle(ids[fd], reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
    }
}

}  // namespace

void start_program() {
    open_invalid_standard_handles();
    SetConsoleCtrlHandler(remove_and_end, TRUE);
}

void remove_on_signal_utf8(const char* path) { register_path(CP_UTF8, path); }
void remove_on_signal_native(const char* path) { register_path(CP_ACP, path); }
void keep_on_signal_utf8(const char* path) { unregister_path(CP_UTF8, path); }
void keep_on_signal_native(const char* path) { unregister_path(CP_ACP, path); }

void hold_signals() { EnterCriticalSection(&registry.section); }
void release_signals() { LeaveCriticalSection(&registry.section); }

}  // namespace plat
