// The console on POSIX systems: the arguments as they came, text output
// with CR LF line ends as on Windows, and strerror's texts converted from
// the locale's character set.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/posix/file_impl.h"

namespace plat {
namespace {

// Converts `text` from the locale's character set to UTF-8. Texts that are
// pure ASCII, or already UTF-8, come back unchanged.
std::string to_utf8(const char* text) {
    std::string in(text);
    bool ascii = true;
    for (char c : in)
        if (static_cast<unsigned char>(c) >= 0x80)
            ascii = false;
    const char* codeset = nl_langinfo(CODESET);
    if (ascii || codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0)
        return in;
    iconv_t cd = iconv_open("UTF-8", codeset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return in;
    std::string out(in.size() * 4 + 4, '\0');
    char* src = in.data();
    std::size_t src_left = in.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1))
        return in;
    out.resize(out.size() - dst_left);
    return out;
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::vector<std::string> expand_wildcards_utf8(const std::vector<std::string>& operands) { return operands; }

namespace {
std::FILE* console = stdout;

// The first failure of a write to the console, a flush or the close. One
// that sets no errno is the stream's error flag from a write already
// judged.
error_code console_failure = 0;

void note(bool ok) {
    if (!ok && errno != 0 && errno != EPIPE && console_failure == 0)
        console_failure = errno;
}

void put(const char* data, std::size_t n) {
    errno = 0;
    note(std::fwrite(data, 1, n, console) == n);
}
}  // namespace

void console_write(std::string_view text) {
    // The console is a text-mode stream: a line feed goes out as CR LF,
    // exactly as the Windows C runtime writes it, so output is the same
    // byte for byte on every system.
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::size_t n = lf == std::string_view::npos ? text.size() : lf;
        if (n != 0)
            put(text.data(), n);
        if (lf == std::string_view::npos)
            break;
        put("\r\n", 2);
        text.remove_prefix(lf + 1);
    }
}

void console_line(std::string_view line) {
    console_write(line);
    put("\r\n", 2);
}

void console_flush() {
    errno = 0;
    note(std::fflush(console) == 0);
}

void console_to_standard_error() {
    console_flush();
    console = stderr;
}

error_code console_finish() {
    console_flush();
    // Closing descriptor 1 is where a file system that writes late (NFS)
    // tells of a write that failed.
    errno = 0;
    note(std::fclose(stdout) == 0);
    return console_failure;
}

void error_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fwrite("\r\n", 1, 2, stderr);
    std::fflush(stderr);  // on a standard error that fails too, nobody can be told
}

file* standard_output() {
    static file out{STDOUT_FILENO};
    return &out;
}

bool is_terminal(standard_stream s) {
    int fd = s == standard_stream::input ? STDIN_FILENO : s == standard_stream::output ? STDOUT_FILENO : STDERR_FILENO;
    return ::isatty(fd) == 1;
}

bool read_standard_input(void* buf, std::size_t n, std::size_t& got, error_code& err) {
    static file in{STDIN_FILENO};
    return read_some(&in, buf, n, got, err);
}

void error_write_raw(std::string_view text) {
    std::fflush(stderr);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t k = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return;  // nobody can be told
        done += static_cast<std::size_t>(k);
    }
}

void prepare_error_texts() {
    // The user's language is picked only when a message is needed, so that
    // runs without a failure never pay for loading the locale.
    static const bool locale_ready = [] {
        std::setlocale(LC_CTYPE, "");
        std::setlocale(LC_MESSAGES, "");
        return true;
    }();
    (void)locale_ready;
}

std::string error_text(error_code code) {
    prepare_error_texts();
    // strerror's texts for the codes it knows are constant; an unknown code
    // gets a buffer of the calling thread's own.
    const char* text = std::strerror(code);
    return text ? to_utf8(text) : std::string();
}

}  // namespace plat
