// A helper of the end-to-end tests for the Windows programs, run under the
// same system: it shows what only the Windows side can tell.
//   win_probe run PROGRAM ARG...  runs PROGRAM with the arguments, each
//                                 "\uXXXX" in them one UTF-16 code unit (a
//                                 lone surrogate too), and exits with its
//                                 status; its console is this one's.
//   win_probe sd FILE...          prints each file's owner, group and DACL
//                                 (SDDL), "P" after "D:" where protected.
//   win_probe attributes FILE...  prints each file's attributes in hex.
//   win_probe console TEXT        writes TEXT ("\uXXXX" as above) with
//                                 WriteConsoleW, as the programs do.
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace {

// `text` as UTF-16, each "\uXXXX" one code unit.
std::wstring unescaped(const wchar_t* text) {
    std::wstring out;
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        if (p[0] == L'\\' && p[1] == L'u' && std::wcslen(p) >= 6) {
            out.push_back(static_cast<wchar_t>(std::wcstoul(std::wstring(p + 2, 4).c_str(), nullptr, 16)));
            p += 5;
        } else {
            out.push_back(*p);
        }
    }
    return out;
}

// One argument quoted as the C runtime splits a command line.
std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

int run(int argc, wchar_t** argv) {
    std::wstring program = unescaped(argv[2]);
    std::wstring line = quoted(program);
    for (int i = 3; i < argc; ++i)
        line += L" " + quoted(unescaped(argv[i]));
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child)) {
        std::fprintf(stderr, "win_probe: can't run the program (%lu)\n", GetLastError());
        return 120;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    return static_cast<int>(status);
}

int security(int argc, wchar_t** argv) {
    constexpr SECURITY_INFORMATION parts =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    for (int i = 2; i < argc; ++i) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (GetNamedSecurityInfoW(argv[i], SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr, nullptr, &sd) != 0)
            return 1;
        wchar_t* text = nullptr;
        if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, parts, &text, nullptr))
            return 1;
        std::printf("%ls\n", text);
        LocalFree(text);
        LocalFree(sd);
    }
    return 0;
}

int attributes(int argc, wchar_t** argv) {
    for (int i = 2; i < argc; ++i)
        std::printf("%lx\n", GetFileAttributesW(argv[i]));
    return 0;
}

int console(wchar_t** argv) {
    std::wstring text = unescaped(argv[2]) + L"\r\n";
    DWORD wrote = 0;
    return WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr)
               ? 0
               : 1;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 3)
        return 121;
    std::wstring what = argv[1];
    if (what == L"run")
        return run(argc, argv);
    if (what == L"sd")
        return security(argc, argv);
    if (what == L"attributes")
        return attributes(argc, argv);
    if (what == L"console")
        return console(argv);
    return 121;
}
