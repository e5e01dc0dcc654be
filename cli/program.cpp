/*
 * Turns a command line into a request, carries it out and maps the outcome to an exit status. A
 * bad command line is recorded by scan and thrown as a usage_error by take_options, so a parse
 * callback using both relies on run_main's try block to turn it into error lines. Standard output
 * is finished after the work and its error handling, because its own failure can still change the
 * status.
 */
#include "cli/program.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/signals.h"

#include <new>
#include <stdexcept>

namespace cli {

std::string why(plat::error_code err) {
    std::string text = plat::error_text(err);
    return text.empty() ? std::string() : ": " + text;
}

scanned_line scan(const std::vector<std::string>& args, const std::vector<known_option>& known) {
    scanned_line line;
    line.whole = scan_command_line(args, known, line.options, line.operands, line.error);
    return line;
}

request take_options(const scanned_line& line, const std::function<void(const given_option&)>& take) {
    // Checked before any option is handed over, so an unknown option after --help gives the usage
    // error, not the help.
    if (!line.whole)
        throw usage_error{line.error};
    for (const given_option& g : line.options) {
        if (g.name == "help")
            return request::help;
        if (g.name == "version")
            return request::version;
        take(g);
    }
    return request::run;
}

int run_main(const program& p, int argc, char** argv,
             const std::function<request(const std::vector<std::string>&)>& parse, const std::function<int()>& run) {
    plat::start_program();
    int status = 0;
    // Callbacks report expected failures by throwing usage_error or failure; an exception of a
    // type not caught below leaves run_main before console_finish.
    try {
        switch (parse(plat::utf8_arguments(argc, argv))) {
        case request::help:
            plat::console_line(p.usage_line);
            plat::console_write(p.help_text);
            break;
        case request::version:
            plat::console_line(p.version_line);
            break;
        case request::run:
            status = run();
            break;
        }
    } catch (const usage_error& e) {
        plat::error_line(e.line);
        plat::error_line(p.usage_line);
        status = 2;
    } catch (const failure& f) {
        plat::error_line(f.line);
        status = 1;
    } catch (const std::bad_alloc&) {
        plat::error_line("error: out of memory");
        status = 1;
    } catch (const std::length_error&) {
        // A buffer larger than a 32-bit address space can have.
        plat::error_line("error: out of memory");
        status = 1;
    }
    // Standard output is part of the run's result: a listing or a help
    // that could not be written fails the run, as in gzip -l. Standard
    // error is not (plat::error_line).
    plat::error_code err = plat::console_finish();
    if (err != 0) {
        plat::error_line("error: can't write standard output" + why(err));
        // An earlier failure keeps its status: 2 after a usage error stays 2.
        if (status == 0)
            status = 1;
    }
    return status;
}

}  // namespace cli
