#pragma once

// One argument of a Windows command line, quoted so that the C runtime's parser (and
// CommandLineToArgvW) gives it back unchanged.

#include <cstddef>
#include <string>

namespace telmorax::testing {

// Returns argument as is when it is not empty and holds no blank, tab, line feed, vertical tab
// or quote; else in quotes, each quote escaped after its backslashes doubled, the backslashes
// before the closing quote doubled.
inline std::wstring quotedCommandLineArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

} // namespace telmorax::testing
