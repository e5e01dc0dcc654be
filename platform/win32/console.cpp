// The console on Windows: the command line as UTF-16 split by the C
// runtime, text output as UTF-16 to a console and through the C runtime's
// text mode to anything else (write_text, for both streams), and the
// system's message texts.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/console.h"
#include "platform/utf16.h"
#include "platform/win32/file_impl.h"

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
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards, startup_info* info);

namespace plat {

using win32::find_names;
using win32::folder_length;
using win32::from_wide;
using win32::to_wide;

namespace {

struct text_mode_stdout {
    text_mode_stdout() { _setmode(_fileno(stdout), _O_TEXT); }
};
const text_mode_stdout stdout_in_text_mode;

// The first failure of a write to the console, a flush or the close, as
// the system's code the C runtime kept in _doserrno (its errno is EPIPE for
// a pipe nobody reads any more).
error_code console_failure = 0;

void start_call() {
    errno = 0;
    _doserrno = 0;
}

// A handle found invalid only when written (wine's for a descriptor that
// was closed: EBADF, or ERROR_INVALID_HANDLE) is as NUL, as start_program
// makes one found invalid first. A failure that sets neither code is the
// stream's error flag from a write already judged (fclose returns it).
void note(bool ok) {
    if (ok || errno == EPIPE || errno == EBADF || _doserrno == ERROR_INVALID_HANDLE || console_failure != 0)
        return;
    if (errno != 0 || _doserrno != 0)
        console_failure = _doserrno != 0 ? static_cast<error_code>(_doserrno) : ERROR_WRITE_FAULT;
}

// The console behind `stream`, or null when it is a file, a pipe or NUL.
HANDLE console_of(std::FILE* stream) {
    int fd = _fileno(stream);
    if (fd < 0)
        return nullptr;
    auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) ? h : nullptr;
}

// `text` as UTF-16 for a console, every "\n" as CR LF; false when it is
// not UTF-8.
bool console_text(std::string_view text, std::wstring& out) {
    out.clear();
    if (text.empty())
        return true;
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0)
        return false;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), n);
    out.reserve(wide.size() + 8);
    for (wchar_t c : wide) {
        if (c == L'\n')
            out.push_back(L'\r');
        out.push_back(c);
    }
    return true;
}

bool write_console(HANDLE h, const std::wstring& text) {
    // In pieces, a surrogate pair never cut: older consoles refuse a long
    // write.
    constexpr std::size_t piece = 8192;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t n = std::min(piece, text.size() - at);
        if (n > 1 && at + n < text.size() && text[at + n - 1] >= 0xD800 && text[at + n - 1] <= 0xDBFF)
            --n;
        DWORD wrote = 0;
        if (!WriteConsoleW(h, text.data() + at, static_cast<DWORD>(n), &wrote, nullptr)) {
            _doserrno = GetLastError();
            return false;
        }
        if (wrote == 0) {
            _doserrno = ERROR_WRITE_FAULT;
            return false;
        }
        at += wrote;
    }
    return true;
}

// Text of UTF-8 (each call whole characters) on standard output or
// standard error, as it is shown (display_utf8: a lone surrogate as
// U+FFFD). To a console, as UTF-16 through WriteConsoleW: every name shows
// as it is at any code page. To a file, a pipe or NUL, through the C
// runtime's text mode: the bytes, every "\n" as CR LF. False on a failure,
// its code in _doserrno (or errno).
bool write_text(std::FILE* stream, std::string_view text) {
    std::string shown = display_utf8(text);
    HANDLE h = console_of(stream);
    std::wstring wide;
    // Text that is no UTF-8 (tavolext's names in a narrow code page that
    // is not UTF-8, where Windows ignores the manifest's) goes as bytes, as
    // it always has.
    if (h == nullptr || !console_text(shown, wide))
        return std::fwrite(shown.data(), 1, shown.size(), stream) == shown.size();
    // What the C runtime holds for the stream goes first.
    if (std::fflush(stream) != 0)
        return false;
    return write_console(h, wide);
}

}  // namespace

void console_write(std::string_view text) {
    start_call();
    note(write_text(stdout, text));
}

void console_line(std::string_view line) {
    console_write(line);
    console_write("\n");
}

void console_flush() {
    start_call();
    note(std::fflush(stdout) == 0);
}

error_code console_finish() {
    console_flush();
    start_call();
    note(std::fclose(stdout) == 0);
    return console_failure;
}

// In text mode, as the console (a process started without a standard
// error has no descriptor to set). Its failures are ignored, as the header
// says.
void error_write(std::string_view text) {
    int fd = _fileno(stderr);
    if (fd >= 0)
        _setmode(fd, _O_TEXT);
    (void)write_text(stderr, text);
    (void)std::fflush(stderr);
}

void error_line(std::string_view line) {
    int fd = _fileno(stderr);
    if (fd >= 0)
        _setmode(fd, _O_TEXT);
    (void)write_text(stderr, line);
    (void)write_text(stderr, "\n");
    (void)std::fflush(stderr);
}

file* standard_output() {
    // The process's handle, not the C runtime's stdout: raw bytes, and no
    // buffer of the C runtime's in between. A process without one gets a
    // handle every write fails on.
    static file out{GetStdHandle(STD_OUTPUT_HANDLE)};
    return &out;
}

namespace {
HANDLE handle_of(standard_stream s) {
    return GetStdHandle(s == standard_stream::input    ? STD_INPUT_HANDLE
                        : s == standard_stream::output ? STD_OUTPUT_HANDLE
                                                       : STD_ERROR_HANDLE);
}
}  // namespace

bool is_terminal(standard_stream s) {
    HANDLE h = handle_of(s);
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetFileType(h) == FILE_TYPE_CHAR &&
           GetConsoleMode(h, &mode) != 0;
}

bool read_standard_input(void* buf, std::size_t n, std::size_t& got, error_code& err) {
    static file in{handle_of(standard_stream::input)};
    if (read_some(&in, buf, n, got, err))
        return true;
    // A pipe whose writer has closed it says so by this failure.
    if (err == ERROR_BROKEN_PIPE) {
        got = 0;
        return true;
    }
    return false;
}

// FormatMessage needs nothing loaded first.
void prepare_error_texts() {}

std::string error_text(error_code code) {
    char* message = nullptr;
    DWORD n =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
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

bool is_native_help_switch(std::string_view arg) { return arg == "/?"; }

namespace {

// An operand of nothing but wildcards and separators at the root of a
// drive ("\\?", "/?", "\\*", "C:\\?", "\\\\?\\C:\\*"): no file's name, and "/?" is how a
// Windows user asks for help. It is never expanded.
bool only_wildcards_at_a_root(std::string_view operand) {
    std::string_view rest = operand;
    if (rest.starts_with("\\\\?\\"))
        rest.remove_prefix(4);
    if (rest.size() >= 2 && rest[1] == ':' && folder_length(rest.substr(0, 2)) == 2)
        rest.remove_prefix(2);
    return !rest.empty() && (rest[0] == '\\' || rest[0] == '/') && rest.find_first_not_of("*?\\/") == rest.npos;
}

}  // namespace

std::vector<std::string> expand_wildcards_utf8(const std::vector<std::string>& operands) {
    std::vector<std::string> out;
    for (const std::string& operand : operands) {
        std::size_t folder = folder_length(operand);
        std::vector<std::string> matches;
        std::wstring pattern;
        error_code err = 0;
        // Only the last part is a pattern: FindFirstFileW matches no other.
        // Files alone, and of those only what cmd's "for" shows.
        if (operand.find_first_of("*?", folder) != std::string::npos && !only_wildcards_at_a_root(operand) &&
            to_wide(operand.c_str(), pattern) &&
            find_names(pattern, operand.substr(0, folder), win32::listing::files_shown, matches, err) &&
            !matches.empty()) {
            // All share the folder part: the whole names sort as the matches do.
            std::sort(matches.begin(), matches.end());
            out.insert(out.end(), matches.begin(), matches.end());
        } else {
            out.push_back(operand);
        }
    }
    return out;
}

}  // namespace plat
