#pragma once
// The three commands of tavol over files: list, unpack and pack. Each
// returns the exit status (0 done, 1 a BANK or the DIR failed); a failure
// of one BANK leaves the others done.
#include <string>
#include <vector>

namespace tavolbank {

struct options {
    bool quiet = false;
    bool force = false;
    bool json = false;
    unsigned threads = 1;  // banks side by side
    std::string folder;    // -C
    std::string output;    // -o
    std::vector<std::string> operands;
};

int list_banks(const options& o);
int unpack_banks(const options& o);
int pack_folder(const options& o);

// The folder `tavol unpack` makes for `bank_path` without -C: the bank's
// name without its extension, beside it; NAME.d for a name without one.
std::string default_folder(const std::string& bank_path);

}  // namespace tavolbank
