// The console on POSIX systems: the arguments as they came, text output
// with LF line ends, and strerror's texts converted from the locale's
// character set.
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

bool is_native_help_switch(std::string_view) { return false; }

namespace {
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
    note(std::fwrite(data, 1, n, stdout) == n);
}
}  // namespace

// A text-mode stream on POSIX systems writes "\n" as it is.
void console_write(std::string_view text) {
    if (!text.empty())
        put(text.data(), text.size());
}

void console_line(std::string_view line) {
    console_write(line);
    put("\n", 1);
}

void console_flush() {
    errno = 0;
    note(std::fflush(stdout) == 0);
}

error_code console_finish() {
    console_flush();
    // Closing descriptor 1 is where a file system that writes late (NFS)
    // tells of a write that failed.
    errno = 0;
    note(std::fclose(stdout) == 0);
    return console_failure;
}

// Standard error is unbuffered: each write goes out as one. Its failures
// are ignored, as the header says.
void error_write(std::string_view text) {
    if (!text.empty())
        (void)std::fwrite(text.data(), 1, text.size(), stderr);
}

// Nothing allocated: it tells of running out of memory too. A line that
// fits goes out in one write, whole beside another process's lines.
void error_line(std::string_view line) {
    char whole[1024];
    if (line.size() < sizeof whole) {
        std::memcpy(whole, line.data(), line.size());
        whole[line.size()] = '\n';
        error_write(std::string_view(whole, line.size() + 1));
    } else {
        error_write(line);
        error_write("\n");
    }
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
