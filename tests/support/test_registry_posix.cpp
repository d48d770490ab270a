#include "files.h"
#include "scoped_environment.h"
#include "test_registry.h"

#include <cstdio>
#include <map>

namespace telmorax::testing {
namespace {

// Puts a backslash before each backslash and quote, so that C:\x is written as "C:\\x".
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

} // namespace

struct TestRegistry::State {
    // The order of the members matters: file is built from directory and variable from file, and
    // destruction runs the other way round.
    TemporaryDirectory directory;
    std::filesystem::path file = directory.path() / "registry.reg";
    ScopedEnvironmentVariable variable{"TELMORAX_REGISTRY_FILE", file.string()};
    // Each value's data as the export writes it after "=".
    std::map<std::string, std::map<std::string, std::string>> keys;

    void write() const {
        std::string text = "Windows Registry Editor Version 5.00\r\n";
        for (const auto& [key, values] : keys) {
            text += "\r\n[" + key + "]\r\n";
            for (const auto& [name, value] : values) {
                text += quoted(name) + "=" + value + "\r\n";
            }
        }
        writeFile(file, utf16LeBytes(text, true));
    }
};

TestRegistry::TestRegistry() : state_(std::make_unique<State>()) {}

TestRegistry::~TestRegistry() = default;

bool TestRegistry::isExportFile() {
    return true;
}

bool TestRegistry::available() {
    return true;
}

void TestRegistry::setText(const std::string& keyPath, const std::string& name,
                           const std::string& value) {
    state_->keys["HKEY_LOCAL_MACHINE\\" + keyPath][name] = quoted(value);
    state_->write();
}

void TestRegistry::setCurrentUserText(const std::string& keyPath, const std::string& name,
                                      const std::string& value) {
    state_->keys["HKEY_CURRENT_USER\\" + keyPath][name] = quoted(value);
    state_->write();
}

void TestRegistry::setDword(const std::string& keyPath, const std::string& name,
                            unsigned long value) {
    char data[32];
    std::snprintf(data, sizeof data, "dword:%08lx", value);
    state_->keys["HKEY_LOCAL_MACHINE\\" + keyPath][name] = data;
    state_->write();
}

void TestRegistry::addKey(const std::string& keyPath) {
    state_->keys["HKEY_LOCAL_MACHINE\\" + keyPath];
    state_->write();
}

} // namespace telmorax::testing
