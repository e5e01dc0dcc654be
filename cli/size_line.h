#pragma once
// The size lines that tavolext and tavolpack both print.
#include <cstdint>
#include <cstdio>
#include <string>

namespace cli {

// "<label>: %lu(0x%04lX)\n": the value in decimal, then in upper-case hex of
// at least four digits.
inline std::string size_line(const char* label, std::uint32_t value) {
    char line[64];
    std::snprintf(line, sizeof line, "%s: %lu(0x%04lX)\n", label, static_cast<unsigned long>(value),
                  static_cast<unsigned long>(value));
    return line;
}

}  // namespace cli
