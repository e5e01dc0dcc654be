#pragma once
// The program's side of the console: its arguments as UTF-8, its text
// output, its diagnostics, standard output for data, and the system's
// error texts.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace plat {

// ---- Command line ---------------------------------------------------------

// The arguments after the program name, as UTF-8 text. Where the system's
// command line is UTF-16 (Windows) they come as its start-up code splits it,
// with no wildcard expansion, in WTF-8 (platform/utf16.h): a lone surrogate
// stays in the name, which the _utf8 calls of files.h take back as it was;
// elsewhere they are argv as it is.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// The file operands of a program that expands wildcards as the system's
// programs do. On Windows, where the shell leaves "*" and "?" to the
// program, an operand holding either becomes the names of the files its
// last part matches, each spelled with the operand's folder part in front,
// in byte order of their UTF-8. As cmd's "for" does, folders and hidden or
// system files are left out. One that matches nothing of that stays as it
// is (and fails to open, as a name), and so does one of nothing but
// wildcards and separators at a drive's root ("\?", "/?", "C:\*"), which
// is never expanded. Elsewhere the shell has expanded them already, and
// they come back unchanged.
std::vector<std::string> expand_wildcards_utf8(const std::vector<std::string>& operands);

// Whether `arg` is the system's own way of asking a program for its help
// ("/?" on Windows, where "/" is no option's mark otherwise); nothing
// elsewhere, where "/?" is a path.
bool is_native_help_switch(std::string_view arg);

// ---- Console -------------------------------------------------------------

// Writes to standard output as a text-mode stream: every "\n" reaches the
// console as the system's line end (LF on POSIX systems, CR LF on
// Windows). Output is buffered until console_flush() or the end of the
// process. Each call's text is whole UTF-8 characters. On Windows a
// console gets it as UTF-16 (WriteConsoleW), so that names show at any
// code page, and a file or pipe its bytes (as does a console, text that is
// no UTF-8); a lone surrogate's three bytes are shown as U+FFFD either way.
void console_write(std::string_view text);
// `line` and its line end.
void console_line(std::string_view line);
void console_flush();
// For the end of a run: flushes the console and closes standard output (the
// data written by standard_output() too). Returns 0 when every write, flush
// and close of either went through, or else the system's code for the first
// that failed. A reader that went away (EPIPE: a pipe nobody reads any
// more) is no failure: nobody is left to be told. Nothing may be written to
// the console after it.
error_code console_finish();

// ---- Diagnostics ---------------------------------------------------------

// Standard error, in the same text mode as the console, written at once:
// the errors, warnings and per-file lines of the programs that keep
// standard output for data and listings, and what cannot go to a console
// that failed. A write that fails is not reported and changes no status:
// standard error is where a failure would be told, and gzip and zstd
// ignore it too.
void error_write(std::string_view text);
// `line` and its line end.
void error_line(std::string_view line);

// Standard output for data, in binary mode, written with write_all() and
// never buffered. Owned by the platform: never closed.
file* standard_output();

// ---- Standard streams as the user set them up ------------------------------

enum class standard_stream { input, output, error };

// Whether the stream is a terminal (on Windows a console) that a person
// types into or reads.
bool is_terminal(standard_stream s);

// Reads up to n bytes of standard input, in binary mode; got == 0 with true
// at its end (on Windows also a pipe whose writer has gone, as the end).
bool read_standard_input(void* buf, std::size_t n, std::size_t& got, error_code& err);

// ---- Error texts ---------------------------------------------------------

// The system's own message for `code` in the user's language, as UTF-8 and
// without a trailing line break; empty when the system has none. Safe from
// several threads at once once prepare_error_texts() has run: it loads the
// user's language, which the first error_text() does otherwise, and is for
// a program to call before it starts threads that may need a text.
std::string error_text(error_code code);
void prepare_error_texts();

}  // namespace plat
