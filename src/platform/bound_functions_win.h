#pragma once

// The functions that the Windows build takes by name from their libraries at start-up
// (bindLibraries in startup.h); using one before the binding is a program fault.

#include <windows.h>

namespace telmorax::platform {

struct RegistryFunctions {
    decltype(&RegGetValueW) getValue = nullptr;
    decltype(&RegOpenKeyExW) openKey = nullptr;
    decltype(&RegCloseKey) closeKey = nullptr;
};

struct TextFunctions {
    decltype(&WideCharToMultiByte) wideCharToMultiByte = nullptr;
};

struct ConsoleFunctions {
    decltype(&GetStdHandle) getStdHandle = nullptr;
    decltype(&DuplicateHandle) duplicateHandle = nullptr;
    decltype(&GetConsoleScreenBufferInfo) getConsoleScreenBufferInfo = nullptr;
    decltype(&SetConsoleTextAttribute) setConsoleTextAttribute = nullptr;
    decltype(&WriteConsoleW) writeConsoleW = nullptr;
};

// Returns the registry functions bound from "Advapi32.dll".
const RegistryFunctions& registryFunctions() noexcept;

// Returns the text conversion functions bound from "kernel32".
const TextFunctions& textFunctions() noexcept;

// Returns the console functions bound from "kernel32".
const ConsoleFunctions& consoleFunctions() noexcept;

} // namespace telmorax::platform
