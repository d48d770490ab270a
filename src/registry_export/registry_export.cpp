#include "registry_export/registry_export.h"

#include "core/errors.h"
#include "core/text.h"

#include <vector>

namespace telmorax::registry_export {
namespace {

struct RootAlias {
    std::string_view shortName;
    std::string_view fullName;
};

constexpr RootAlias rootAliases[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE"}, {"HKCU", "HKEY_CURRENT_USER"},   {"HKCR", "HKEY_CLASSES_ROOT"},
    {"HKU", "HKEY_USERS"},          {"HKCC", "HKEY_CURRENT_CONFIG"},
};

std::string lookupKey(std::string_view keyPath) {
    return asciiLower(canonicalKeyPath(keyPath));
}

std::string utf16LeBytesWithNul(std::string_view utf8) {
    std::string bytes;
    for (const char16_t unit : utf8ToUtf16(utf8)) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    bytes.append(2, '\0');
    return bytes;
}

std::string decodeContent(std::string_view content) {
    if (content.size() >= 2 && static_cast<unsigned char>(content[0]) == 0xFF &&
        static_cast<unsigned char>(content[1]) == 0xFE) {
        return utf16ToUtf8(utf16FromLittleEndian(content.substr(2)));
    }
    if (content.substr(0, 3) == "\xEF\xBB\xBF") {
        content.remove_prefix(3);
    }
    return std::string(content);
}

// Reads one line of an export file. States: before the header, between entries, and inside a
// hex value continued over several lines (a line ending in "\").
class ExportReader {
public:
    explicit ExportReader(std::string_view fileName) : fileName_(fileName) {}

    void feed(std::string_view rawLine, std::size_t lineNumber) {
        lineNumber_ = lineNumber;
        const std::string_view line = strip(rawLine);
        switch (state_) {
        case State::header:
            if (line.empty()) {
                return;
            }
            if (line != "Windows Registry Editor Version 5.00" && line != "REGEDIT4") {
                fail("expected the header \"Windows Registry Editor Version 5.00\"");
            }
            state_ = State::entries;
            return;
        case State::entries:
            readEntry(line);
            return;
        case State::hexContinuation:
            readHexPiece(line);
            return;
        }
    }

    RegistryExport finish() {
        if (state_ == State::hexContinuation) {
            fail("hex value continues past the end of the file");
        }
        if (state_ == State::header) {
            fail("expected the header \"Windows Registry Editor Version 5.00\"");
        }
        return std::move(result_);
    }

private:
    enum class State { header, entries, hexContinuation };

    [[noreturn]] void fail(std::string_view what) const {
        throw ValueError(std::string(fileName_) + ":" + std::to_string(lineNumber_) + ": " +
                         std::string(what));
    }

    void readEntry(std::string_view line) {
        if (line.empty() || line.front() == ';') {
            return;
        }
        if (line.front() == '[') {
            readKeyLine(line);
            return;
        }
        if (currentKey_.empty()) {
            fail("value outside of a [key] section");
        }
        readValueLine(line);
    }

    void readKeyLine(std::string_view line) {
        if (line.back() != ']' || line.size() < 3) {
            fail("a key line must read [KEY]");
        }
        std::string_view path = line.substr(1, line.size() - 2);
        const bool removal = path.front() == '-';
        if (removal) {
            path.remove_prefix(1);
        }
        if (strip(path).empty()) {
            fail("empty key path");
        }
        const std::string key = canonicalKeyPath(path);
        if (!isKnownRoot(key)) {
            fail("unknown registry root in [" + std::string(path) + "]");
        }
        if (removal) {
            result_.removeKey(key);
            currentKey_.clear();
            return;
        }
        result_.addKey(key);
        currentKey_ = key;
    }

    static bool isKnownRoot(std::string_view key) {
        const std::string_view root = key.substr(0, key.find('\\'));
        for (const auto& alias : rootAliases) {
            if (equalsIgnoringAsciiCase(root, alias.fullName)) {
                return true;
            }
        }
        return false;
    }

    void readValueLine(std::string_view line) {
        std::size_t at = 0;
        std::string name;
        if (line.front() == '@') {
            at = 1;
        } else if (line.front() == '"') {
            at = readQuoted(line, 0, name);
        } else {
            fail("expected \"Name\"=value or @=value");
        }
        if (at >= line.size() || line[at] != '=') {
            fail("expected \"=\" after the value name");
        }
        const std::string_view data = strip(line.substr(at + 1));
        if (data == "-") {
            result_.removeValue(currentKey_, name);
        } else if (!data.empty() && data.front() == '"') {
            std::string text;
            const std::size_t end = readQuoted(data, 0, text);
            if (end != data.size()) {
                fail("unexpected text after the closing quote");
            }
            result_.setValue(currentKey_, name, utf16LeBytesWithNul(text), 1);
        } else if (data.substr(0, 6) == "dword:") {
            result_.setValue(currentKey_, name, dwordBytes(data.substr(6)), 4);
        } else if (data.substr(0, 3) == "hex") {
            startHex(name, data.substr(3));
        } else {
            fail("unsupported value data: " + std::string(data));
        }
    }

    // Reads a quoted text with the escapes \\ and \" starting at `from`; returns the position
    // after the closing quote.
    std::size_t readQuoted(std::string_view line, std::size_t from, std::string& out) const {
        std::size_t i = from + 1;
        while (i < line.size()) {
            const char c = line[i];
            if (c == '"') {
                return i + 1;
            }
            if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == '"')) {
                out += line[i + 1];
                i += 2;
                continue;
            }
            out += c;
            ++i;
        }
        fail("missing closing quote");
    }

    std::string dwordBytes(std::string_view digits) const {
        if (digits.empty() || digits.size() > 8) {
            fail("a dword value needs 1 to 8 hexadecimal digits");
        }
        unsigned long value = 0;
        for (const char c : digits) {
            const int d = hexDigitValue(c);
            if (d < 0) {
                fail("a dword value needs 1 to 8 hexadecimal digits");
            }
            value = value * 16 + static_cast<unsigned long>(d);
        }
        std::string bytes;
        for (int k = 0; k < 4; ++k) {
            bytes += static_cast<char>((value >> (8 * k)) & 0xFF);
        }
        return bytes;
    }

    void startHex(const std::string& name, std::string_view rest) {
        hexType_ = 3;
        if (!rest.empty() && rest.front() == '(') {
            const auto close = rest.find(')');
            if (close == std::string_view::npos) {
                fail("a hex(type) value needs its closing parenthesis");
            }
            // The type in hexadecimal digits; anything else is kept as REG_BINARY.
            std::uint32_t type = 0;
            const std::string_view digits = rest.substr(1, close - 1);
            bool readable = !digits.empty() && digits.size() <= 8;
            for (const char c : digits) {
                const int d = hexDigitValue(c);
                readable = readable && d >= 0;
                type = type * 16 + static_cast<std::uint32_t>(d < 0 ? 0 : d);
            }
            hexType_ = readable ? type : 3;
            rest.remove_prefix(close + 1);
        }
        if (rest.empty() || rest.front() != ':') {
            fail("expected \":\" after hex");
        }
        hexName_ = name;
        hexBytes_.clear();
        readHexPiece(rest.substr(1));
    }

    void readHexPiece(std::string_view piece) {
        piece = strip(piece);
        const bool continues = !piece.empty() && piece.back() == '\\';
        if (continues) {
            piece.remove_suffix(1);
        }
        for (const std::string_view item : splitAt(piece, ',')) {
            const std::string_view byte = strip(item);
            if (byte.empty()) {
                continue;
            }
            if (byte.size() != 2 || hexDigitValue(byte[0]) < 0 || hexDigitValue(byte[1]) < 0) {
                fail("hex values are bytes of two hexadecimal digits separated by \",\"");
            }
            hexBytes_ += static_cast<char>(hexDigitValue(byte[0]) * 16 + hexDigitValue(byte[1]));
        }
        if (continues) {
            state_ = State::hexContinuation;
            return;
        }
        state_ = State::entries;
        result_.setValue(currentKey_, hexName_, std::move(hexBytes_), hexType_);
        hexBytes_.clear();
    }

    std::string_view fileName_;
    std::size_t lineNumber_ = 1;
    State state_ = State::header;
    std::string currentKey_;
    std::string hexName_;
    std::string hexBytes_;
    std::uint32_t hexType_ = 3;
    RegistryExport result_;
};

} // namespace

std::string canonicalKeyPath(std::string_view keyPath) {
    std::string path(strip(keyPath));
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    while (!path.empty() && path.back() == '\\') {
        path.pop_back();
    }
    const auto end = path.find('\\');
    const std::string_view root = std::string_view(path).substr(0, end);
    for (const auto& alias : rootAliases) {
        if (equalsIgnoringAsciiCase(root, alias.shortName)) {
            return std::string(alias.fullName) +
                   (end == std::string::npos ? std::string() : path.substr(end));
        }
    }
    return path;
}

std::optional<std::string> RegistryExport::value(std::string_view keyPath,
                                                 std::string_view valueName) const {
    const auto key = keys_.find(lookupKey(keyPath));
    if (key == keys_.end()) {
        return std::nullopt;
    }
    const auto found = key->second.find(asciiLower(valueName));
    if (found == key->second.end()) {
        return std::nullopt;
    }
    return found->second.bytes;
}

std::optional<std::uint32_t> RegistryExport::valueType(std::string_view keyPath,
                                                       std::string_view valueName) const {
    const auto key = keys_.find(lookupKey(keyPath));
    if (key == keys_.end()) {
        return std::nullopt;
    }
    const auto found = key->second.find(asciiLower(valueName));
    if (found == key->second.end()) {
        return std::nullopt;
    }
    return found->second.type;
}

bool RegistryExport::hasKey(std::string_view keyPath) const {
    // A key exists when it was written or when a key below it was, as in the registry itself.
    const std::string key = lookupKey(keyPath);
    if (keys_.count(key) != 0) {
        return true;
    }
    const std::string below = key + "\\";
    const auto at = keys_.lower_bound(below);
    return at != keys_.end() && at->first.compare(0, below.size(), below) == 0;
}

void RegistryExport::addKey(std::string_view keyPath) {
    keys_[lookupKey(keyPath)];
}

void RegistryExport::removeKey(std::string_view keyPath) {
    const std::string key = lookupKey(keyPath);
    const std::string below = key + "\\";
    for (auto it = keys_.begin(); it != keys_.end();) {
        if (it->first == key || it->first.compare(0, below.size(), below) == 0) {
            it = keys_.erase(it);
        } else {
            ++it;
        }
    }
}

void RegistryExport::setValue(std::string_view keyPath, std::string_view valueName,
                              std::string bytes, std::uint32_t type) {
    keys_[lookupKey(keyPath)][asciiLower(valueName)] = Stored{type, std::move(bytes)};
}

void RegistryExport::removeValue(std::string_view keyPath, std::string_view valueName) {
    const auto key = keys_.find(lookupKey(keyPath));
    if (key != keys_.end()) {
        key->second.erase(asciiLower(valueName));
    }
}

RegistryExport parseRegistryExport(std::string_view content, std::string_view fileName) {
    const std::string text = decodeContent(content);
    ExportReader reader(fileName);
    std::size_t number = 0;
    for (const std::string_view line : splitLines(text)) {
        reader.feed(line, ++number);
    }
    return reader.finish();
}

} // namespace telmorax::registry_export
