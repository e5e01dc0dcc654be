/*
 * Works out where a result goes and guards the FILE that the work replaces or removes. For packing
 * and decoding without -o, an empty made name means the result takes the input's own place; any
 * other name is looked up first, then refused, left to be made, or opened for replacing. The
 * destination returned owns the handles opened here, so they stay open as long as it lives.
 * Removing the input must come last, once the result is in place. Refusals are thrown as
 * cli::failure.
 */
#include "tavolpack/targets.h"

#include <cstdint>
#include <string>

#include "cli/program.h"
#include "platform/console.h"
#include "platform/files.h"

namespace tavolpack {
namespace {

// NAME for a `path` NAME.SUF, the suffix taken off; empty when `path`
// does not end in the suffix, or its last part is the suffix alone.
std::string name_without_suffix(const options& o, const std::string& path) {
    const std::string& suffix = o.suffix;
    std::size_t base = plat::folder_length_utf8(path);
    // The length test comes first: it also keeps the subtraction in the compare from wrapping on a
    // path shorter than the suffix. With the suffix ".tvl", "p.tvl" gives "p", while ".tvl" alone
    // gives an empty name.
    if (path.size() - base <= suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    return path.substr(0, path.size() - suffix.size());
}

}  // namespace

std::string made_name(const options& o, const std::string& path) {
    if (o.to_output || o.what == mode::test)
        return {};
    if (o.what == mode::pack)
        return o.keep ? path + o.suffix : std::string();
    std::string name = name_without_suffix(o, path);
    // Without the suffix there is no name to derive, so -k needs ".out" to keep the result off the
    // input; without -k the empty name stands for in place.
    if (name.empty() && o.keep)
        return path + ".out";
    return name;
}

bool touches_input(const options& o) { return o.what != mode::test && !o.to_output && !o.keep; }

destination destination_of(const options& o, const std::string& input_path, plat::file* input) {
    destination d;
    if (o.to_output && o.output == "-") {
        d.stream = plat::standard_output();
        d.stream_name = "standard output";
        return d;
    }
    if (o.to_output) {
        plat::error_code err = 0;
        d.device = plat::open_null_device_utf8(o.output.c_str(), err);
        // No device and no error means that the output is not the null device, and it is handled
        // as a file below.
        if (!d.device && err != 0)
            throw cli::failure{"error: can't write " + o.output + cli::why(err)};
        if (d.device) {
            d.stream = d.device.get();
            d.stream_name = o.output;
            return d;
        }
    }
    d.path = o.to_output ? o.output : made_name(o, input_path);
    if (d.path.empty()) {
        d.in_place = true;
        d.path = input_path;
        return d;
    }
    // True here only for a decode whose suffix came off: packing without -k has already returned
    // as in place.
    d.removes_input = touches_input(o);
    plat::error_code err = 0;
    switch (plat::kind_of_path_utf8(d.path.c_str(), err)) {
    case plat::path_kind::missing:
        return d;
    case plat::path_kind::other:
        throw cli::failure{"error: " + d.path + " is not a regular file"};
    case plat::path_kind::unknown:
        throw cli::failure{"error: can't write " + d.path + cli::why(err)};
    case plat::path_kind::regular:
        break;
    }
    if (!o.force)
        throw cli::failure{"error: " + d.path + " exists (-f replaces it)"};
    d.existing = plat::open_read_deny_writers_utf8(d.path.c_str(), err);
    if (!d.existing)
        throw cli::failure{"error: can't write " + d.path + cli::why(err)};
    // The input is kept until its result is whole: a result written over
    // it would lose it.
    plat::file_stamp a, b;
    // Ids are compared, not names, so with -f -o g f a hard link g to f is refused too.
    if (plat::stamp_of_file(d.existing.get(), a, err) && plat::stamp_of_file(input, b, err) && a.id == b.id)
        throw cli::failure{"error: " + d.path + " is " + input_path + " itself"};
    return d;
}

void fail_to_open(const std::string& path, plat::error_code err) {
    if (plat::kind_of_target_utf8(path.c_str()) == plat::path_kind::other)
        throw cli::failure{"error: " + path + " is not a regular file"};
    throw cli::failure{"error: can't open " + path + cli::why(err)};
}

void check_links(const options& o, const std::string& path, plat::file* input) {
    if (o.force || !touches_input(o))
        return;
    std::uint64_t links = 0;
    plat::error_code err = 0;
    if (!plat::link_count_of_file(input, links, err))
        throw cli::failure{"error: can't open " + path + cli::why(err)};
    if (links <= 1)
        return;
    // The count includes `path` itself: 3 links are reported as 2 other links.
    std::string others = std::to_string(links - 1);
    throw cli::failure{"error: " + path + " has " + others + (links == 2 ? " other link" : " other links") +
                       "; not changed (-f breaks " + (links == 2 ? "it" : "them") + ")"};
}

void remove_input(const std::string& path, plat::file_ptr& input, const plat::file_stamp& stamp) {
    plat::error_code err = 0;
    // Windows removes no file that is open without sharing its deletion.
    if (!plat::close_file(input, err))
        throw cli::failure{"error: can't read " + path + cli::why(err)};
    plat::file_stamp now;
    // The order matters: `now` is compared only after the stamp call has filled it. A failed
    // lookup counts as a change, so the input is kept when in doubt.
    if (plat::kind_of_path_utf8(path.c_str()) != plat::path_kind::regular ||
        !plat::stamp_of_path_utf8(path.c_str(), now) || now != stamp)
        throw cli::failure{"error: " + path + " changed while it was read, and is kept"};
    if (!plat::remove_utf8(path.c_str(), err))
        throw cli::failure{"error: can't remove " + path + cli::why(err)};
}

}  // namespace tavolpack
