#include "publish/release.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/progress_log.h"
#include "core/text.h"
#include "downloader/download.h"
#include "gzip/gzip.h"
#include "hashVergleich/hash_list.h"
#include "platform/filesystem.h"
#include "publish/publish.h"
#include "signature/digest_text.h"
#include "signature/public_keys.h"
#include "signature/signature.h"
#include "veri/update_run.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/stat.h>
#include <tuple>

namespace telmorax::publish {
namespace {

constexpr std::size_t manifestFields = 6;
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view pngSignature = "\x89PNG\r\n\x1A\n";
constexpr std::string_view listServerPath = "signaturen.json"; // the list's own server path

// A transparent 1x1 RGBA PNG: the logo of a release that is given none.
constexpr unsigned char builtInLogo[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0B, 0x49, 0x44, 0x41, 0x54, 0x78,
    0xDA, 0x63, 0x60, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x01, 0xE9, 0xFA, 0xDC, 0xD8,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// Keeps the lines that the signature check logs.
class CollectedLines final : public LogSink {
public:
    void writeLine(std::string_view line, LogColour) noexcept override {
        try {
            lines.emplace_back(line);
        } catch (...) {
            // a line that cannot be kept is lost, as on a missing console
        }
    }

    std::vector<std::string> lines;
};

std::string location(std::string_view manifestPath, std::size_t line) {
    return std::string(manifestPath) + ":" + std::to_string(line) + ": ";
}

bool isUtf8(std::string_view text) {
    return utf16ToUtf8(utf8ToUtf16(text)) == text;
}

std::optional<std::int64_t> decimal(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || at != end) {
        return std::nullopt;
    }
    return value;
}

// Returns the fault of an entry whose file is named like the files that the program leaves
// behind, with the entry's target.
std::string leftoverNameFault(const lists::SignatureEntry& entry) {
    return "a file name of the form the program gives its own temporary and moved-aside files "
           "(~tx, 12 hexadecimal digits, .tmp or .old): " +
           lists::targetPath("", entry);
}

// Returns true when the entry's file bears the name of a file that the program leaves behind
// (platform::isLeftoverFileName), a name that clients would take for theirs.
bool namedLikeALeftover(const lists::SignatureEntry& entry) {
    return platform::isLeftoverFileName(fileNamePart(lists::targetPath("", entry)));
}

// Returns true when the entry's server path stays below software/allplan.
bool serverPathStaysInside(const lists::SignatureEntry& entry) {
    lists::SignatureEntry probe;
    probe.Ort = entry.Speicherort;
    probe.Dateiname = entry.Dateiname;
    return lists::staysInsideDestination(probe);
}

// Returns the key under which entries of one Jahr and Sprache must differ.
std::tuple<std::int64_t, std::string, std::string> targetKey(const lists::SignatureEntry& entry) {
    return {entry.Jahr, entry.Sprache, asciiLower(lists::targetPath("", entry))};
}

// Returns the path of the entry's file below the tree (core path form).
std::string treeFile(std::string_view tree, const lists::SignatureEntry& entry) {
    return joinPath(tree, "software\\allplan\\" + lists::serverPath(entry)) + ".gz";
}

std::string slashed(std::string_view path) {
    return withSeparators(path, '/');
}

std::string readLogo(const std::string& logoFile) {
    if (logoFile.empty()) {
        return std::string(reinterpret_cast<const char*>(builtInLogo), sizeof builtInLogo);
    }
    std::string logo = platform::readWholeFile(logoFile);
    if (!logo.starts_with(pngSignature)) {
        throw ValueError(logoFile + " is not a PNG file");
    }
    return logo;
}

nlohmann::ordered_json entryJson(const lists::SignatureEntry& entry) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["Dateiname"] = entry.Dateiname;
    item["Signatur"] = entry.Signatur;
    item["Ort"] = entry.Ort;
    item["Unterverzeichnis"] = entry.Unterverzeichnis;
    item["Sprache"] = entry.Sprache;
    item["Speicherort"] = entry.Speicherort;
    item["Jahr"] = entry.Jahr;
    return item;
}

// Returns the content of a tree file: unpacked when it is gzip data, as it is otherwise.
std::string unpacked(const std::string& data) {
    return gzip::isGzip(data) ? gzip::gunzip(data) : data;
}

std::string entryLabel(std::size_t index, const lists::SignatureEntry& entry) {
    return "entry " + std::to_string(index + 1) + " (" + slashed(lists::serverPath(entry)) + ", " +
           std::to_string(entry.Jahr) + " " + entry.Sprache + ")";
}

// Checks that pem holds one RSA public key, or several one after another, each readable.
void requirePublicKey(const std::string& pem, const std::string& publicKeyFile) {
    const std::vector<std::string_view> keys = signature::publicKeyTexts(pem);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        try {
            signature::publicKeyFingerprint(keys[i]);
        } catch (const ValueError&) {
            throw ValueError(keys.size() == 1 ? "no RSA public key in " + publicKeyFile
                                              : "the key number " + std::to_string(i + 1) +
                                                    " in " + publicKeyFile +
                                                    " is no RSA public key");
        }
    }
}

// Checks one entry's file in the tree and adds its problems to report.
void verifyEntry(std::string_view tree, const std::string& pem, std::size_t index,
                 const lists::SignatureEntry& entry, CollectedLines& log, VerifyReport& report) {
    const std::string label = entryLabel(index, entry);
    const std::string file = treeFile(tree, entry);
    if (!platform::isFile(file)) {
        report.problems.push_back(label + ": missing " + platform::displayPath(file));
        return;
    }
    try {
        std::string content;
        try {
            content = unpacked(platform::readWholeFile(file));
        } catch (const DecompressionError& error) {
            report.problems.push_back(label + ": " + platform::displayPath(file) +
                                      " cannot be unpacked: " + error.message());
            return;
        }
        log.lines.clear();
        if (!signature::verifySignature(pem, signature::digestText(content), entry.Signatur, log)) {
            std::string problem = label + ": the signature does not verify";
            for (const std::string& line : log.lines) {
                if (!line.starts_with("signatur ")) {
                    problem += " (" + line + ")";
                    break;
                }
            }
            report.problems.push_back(problem);
        }
    } catch (const Error& error) {
        report.problems.push_back(label + ": " + error.message());
    }
}

// Returns the fault of one path field's value (folders separated by / or \), or nothing.
std::optional<std::string> pathValueFault(std::string_view field, std::string_view value,
                                          bool fileName) {
    const std::string named = std::string(field) + " \"" + std::string(value) + "\" ";
    if (std::any_of(value.begin(), value.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        })) {
        return named + "holds a control character";
    }
    if (value.find_first_of("<>:\"|?*") != std::string_view::npos) {
        return named + "holds one of <>:\"|?*";
    }
    if (fileName && value.find_first_of("/\\") != std::string_view::npos) {
        return named + "holds / or \\";
    }
    const std::string slashedValue = slashed(value);
    for (const std::string_view segment : splitAt(slashedValue, '/')) {
        if (segment == "..") {
            return named + "holds a \"..\" segment";
        }
        if (segment.ends_with('.') || segment.ends_with(' ')) {
            return named + "has a name that ends in a dot or a blank";
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> entryValueFault(const lists::SignatureEntry& entry,
                                           std::string_view yearText) {
    const std::string& language = entry.Sprache;
    if (language.size() != 2 ||
        !std::all_of(language.begin(), language.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        return "Sprache \"" + language + "\" is not two lower-case letters (as de or en)";
    }
    if (yearText.size() != 4 || entry.Jahr < 2000 || entry.Jahr > 2099) {
        return "Jahr \"" + std::string(yearText) + "\" is not a year of four digits from 2000 to 2099";
    }
    for (const auto& [field, value, fileName] :
         {std::tuple<std::string_view, std::string_view, bool>{"Dateiname", entry.Dateiname, true},
          {"Ort", entry.Ort, false},
          {"Unterverzeichnis", entry.Unterverzeichnis, false},
          {"Speicherort", entry.Speicherort, false}}) {
        if (std::optional<std::string> fault = pathValueFault(field, value, fileName)) {
            return fault;
        }
    }
    return std::nullopt;
}

std::vector<ManifestRow> parseManifest(std::string_view text, std::string_view manifestPath) {
    if (text.starts_with(byteOrderMark)) {
        text.remove_prefix(byteOrderMark.size());
    }
    const std::string_view base = directoryPart(manifestPath);
    const std::vector<std::string_view> lines = splitLines(text);
    std::vector<ManifestRow> rows;
    std::map<std::tuple<std::int64_t, std::string, std::string>, std::size_t> targets;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (strip(line).empty() || line.front() == '#') {
            continue;
        }
        const std::string where = location(manifestPath, i + 1);
        if (!isUtf8(line)) {
            throw ValueError(where + "not UTF-8 text");
        }
        const std::vector<std::string_view> fields = splitAt(line, '\t');
        if (fields.size() != manifestFields) {
            throw ValueError(where + std::to_string(manifestFields) +
                             " fields separated by tabs expected, found " +
                             std::to_string(fields.size()));
        }
        ManifestRow row;
        row.line = i + 1;
        const std::string_view source = fields[0];
        lists::SignatureEntry& entry = row.entry;
        entry.Ort = fields[1];
        entry.Unterverzeichnis = fields[2];
        entry.Sprache = fields[3];
        entry.Speicherort = fields[5];
        entry.Dateiname = fileNamePart(source);
        if (source.empty()) {
            throw ValueError(where + "empty source path");
        }
        if (entry.Dateiname.empty() || entry.Dateiname == "." || entry.Dateiname == "..") {
            throw ValueError(where + "no file name at the end of the source path " +
                             std::string(source));
        }
        if (entry.Sprache.empty()) {
            throw ValueError(where + "empty Sprache");
        }
        const std::optional<std::int64_t> year = decimal(fields[4]);
        if (!year) {
            throw ValueError(where + "Jahr is not a decimal integer: " + std::string(fields[4]));
        }
        entry.Jahr = *year;
        if (!lists::staysInsideDestination(entry)) {
            throw ValueError(
                where + "the file would leave its destination: " + lists::targetPath("", entry));
        }
        if (!lists::hasSafeWindowsNames(entry)) {
            throw ValueError(where +
                             "a name that Windows cannot hold (a device name, a control "
                             "character, a trailing dot or space, or one of <>\"|?*): " +
                             lists::targetPath("", entry));
        }
        if (namedLikeALeftover(entry)) {
            throw ValueError(where + leftoverNameFault(entry));
        }
        if (!serverPathStaysInside(entry)) {
            throw ValueError(
                where + "the server path leaves software/allplan: " + lists::serverPath(entry));
        }
        if (asciiLower(lists::serverPath(entry)) == listServerPath) {
            throw ValueError(where + "the server path is the signature list's own");
        }
        if (const std::optional<std::string> fault = entryValueFault(entry, fields[4])) {
            throw ValueError(where + *fault);
        }
        const auto [earlier, fresh] = targets.try_emplace(targetKey(entry), row.line);
        if (!fresh) {
            throw ValueError(where + "same target as line " + std::to_string(earlier->second) +
                             " for Jahr " + std::to_string(entry.Jahr) + " and Sprache " +
                             entry.Sprache + ": " + lists::targetPath("", entry));
        }
        row.source = isAbsolutePath(source) ? normalizePath(source) : joinPath(base, source);
        rows.push_back(std::move(row));
    }
    return rows;
}

Release buildRelease(const std::string& manifestFile, const std::string& privateKeyFile,
                     const std::string& logoFile,
                     const std::optional<ListSigningOptions>& signing,
                     const std::optional<std::string>& passphrase) {
    const std::vector<ManifestRow> rows =
        parseManifest(platform::readWholeFile(manifestFile), manifestFile);
    signContent(privateKeyFile, {}, passphrase); // the key, before any source file is read
    Release release;
    release.files.push_back({std::string(downloader::logoPath), readLogo(logoFile)});

    // Server paths written so far: the exact path gives the line and signature of its file, the
    // folded one the exact path, so that paths differing in case alone are refused.
    std::map<std::string, std::pair<std::size_t, std::string>> written;
    std::map<std::string, std::string> folded;
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const ManifestRow& row : rows) {
        const std::string where = location(manifestFile, row.line);
        const std::string source = platform::displayPath(row.source);
        std::string bytes;
        try {
            bytes = platform::readWholeFile(row.source);
        } catch (const IOError&) {
            throw ValueError(where + "cannot read the source file " + source);
        }
        if (bytes.size() > gzip::maxUnpackedSize) {
            throw ValueError(where + source + " is larger than the 1 GiB that a client unpacks");
        }
        lists::SignatureEntry entry = row.entry;
        entry.Signatur = signContent(privateKeyFile, bytes, passphrase);
        const std::string server = slashed(lists::serverPath(entry));
        const auto same = folded.try_emplace(asciiLower(server), server).first;
        if (same->second != server) {
            throw ValueError(where + "the server path " + server + " differs from " + same->second +
                             " in case alone");
        }
        const auto [earlier, fresh] = written.try_emplace(server, row.line, entry.Signatur);
        if (fresh) {
            release.files.push_back({"software/allplan/" + server + ".gz", gzip::gzip(bytes)});
        } else if (earlier->second.second != entry.Signatur) {
            throw ValueError(where + "the server path " + server +
                             " holds the other file of line " +
                             std::to_string(earlier->second.first));
        }
        files.push_back(entryJson(entry));
    }
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    if (signing) {
        document["Listenversion"] = signing->listVersion;
        document["GueltigBis"] = validUntilText(*signing);
    }
    document["Dateien"] = std::move(files);
    const std::string listBytes = document.dump(2, ' ', false) + "\n";
    release.files.push_back({std::string(signatureListPath), gzip::gzip(listBytes)});
    if (signing) {
        release.files.push_back(
            {std::string(listSignaturePath),
             listSignatureFile(privateKeyFile, listBytes, passphrase)});
        release.listSigned = true;
    }
    release.entries = rows.size();
    return release;
}

void writeRelease(std::string_view tree, const Release& release) {
    for (const ReleaseFile& file : release.files) {
        const std::string path = joinPath(tree, file.path);
        platform::createDirectories(directoryPart(path));
        platform::replaceFile(path, file.bytes);
    }
    const std::string staleSignature = joinPath(tree, listSignaturePath);
    if (!release.listSigned && platform::isFile(staleSignature)) {
        platform::deleteFile(staleSignature);
    }
}

TreeList readTreeList(const std::string& listFile) {
    TreeList read;
    read.bytes = unpacked(platform::readWholeFile(listFile));
    read.entries = lists::parseSignatureList(read.bytes);
    return read;
}

VerifyReport verifyRelease(std::string_view tree, const std::string& publicKeyFile,
                           std::chrono::system_clock::time_point now) {
    const std::string pem = platform::readWholeFile(publicKeyFile);
    requirePublicKey(pem, publicKeyFile);
    CollectedLines log;
    VerifyReport report;

    const std::string logo = joinPath(tree, downloader::logoPath);
    if (!platform::isFile(logo)) {
        report.problems.push_back(platform::displayPath(logo) + ": missing");
    } else if (platform::readWholeFile(logo).empty()) {
        report.problems.push_back(platform::displayPath(logo) + ": empty");
    }

    const std::string listFile = joinPath(tree, signatureListPath);
    const std::string shownList = platform::displayPath(listFile);
    if (!platform::isFile(listFile)) {
        report.problems.push_back(shownList + ": missing");
        return report;
    }
    TreeList read;
    try {
        read = readTreeList(listFile);
    } catch (const Error& error) {
        report.problems.push_back(shownList + ": " + error.message());
        return report;
    }
    const lists::SignatureList& list = read.entries;
    report.entries = list.size();
    ListSignatureReport signature = checkListSignature(tree, pem, read.bytes, now, log);
    report.listSummary = std::move(signature.summary);
    report.problems.insert(report.problems.end(), signature.problems.begin(),
                           signature.problems.end());
    report.warnings = std::move(signature.warnings);
    if (!platform::isFile(joinPath(tree, listSignaturePath))) {
        report.warnings.emplace_back(unsignedListWarning);
    }

    std::map<std::tuple<std::int64_t, std::string, std::string>, std::size_t> targets;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const lists::SignatureEntry& entry = list[i];
        const std::string label = entryLabel(i, entry);
        if (!lists::staysInsideDestination(entry)) {
            report.problems.push_back(
                label + ": the file would leave its destination: " + lists::targetPath("", entry));
        } else if (!lists::hasSafeWindowsNames(entry)) {
            report.problems.push_back(
                label + ": a name that Windows cannot hold: " + lists::targetPath("", entry));
        } else if (namedLikeALeftover(entry)) {
            report.problems.push_back(label + ": " + leftoverNameFault(entry));
        } else if (const std::optional<std::string> fault =
                       entryValueFault(entry, std::to_string(entry.Jahr));
                   fault && serverPathStaysInside(entry)) {
            report.problems.push_back(label + ": " + *fault); // a server path that leaves: below
        }
        const auto [earlier, fresh] = targets.try_emplace(targetKey(entry), i);
        if (!fresh) {
            report.problems.push_back(label + ": same target as entry " +
                                      std::to_string(earlier->second + 1) + ": " +
                                      lists::targetPath("", entry));
        }
        if (!serverPathStaysInside(entry)) {
            report.problems.push_back(label + ": the server path leaves software/allplan");
            continue;
        }
        verifyEntry(tree, pem, i, entry, log, report);
    }
    return report;
}

std::size_t writeHashList(std::string_view directory) {
    if (!platform::isDirectory(directory)) {
        throw IOError("not a directory: " + platform::displayPath(directory));
    }
    const std::string posixDirectory = slashed(directory);
    std::vector<std::string> names;
    for (std::string& name : platform::listDirectory(directory)) {
        struct stat info {};
        if (name == hashListName || ::stat((posixDirectory + "/" + name).c_str(), &info) != 0 ||
            !S_ISREG(info.st_mode)) {
            continue;
        }
        if (name.find('\\') != std::string::npos) {
            throw ValueError("a hash list cannot name the file " + name);
        }
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());

    std::string text = "Dateiname\tMD5\n";
    hashVergleich::HashList expected;
    for (const std::string& name : names) {
        const std::string md5 =
            hashVergleich::md5Text(platform::readWholeFile(joinPath(directory, name)));
        text += name + "\t" + md5 + "\n";
        expected[name] = md5;
    }
    const hashVergleich::HashList readBack = hashVergleich::parseHashList(text);
    for (const auto& [name, md5] : expected) {
        const auto found = readBack.find(name);
        if (found == readBack.end() || found->second != md5) {
            throw ValueError("a hash list cannot name the file " + name);
        }
    }
    platform::replaceFile(joinPath(directory, hashListName), text);
    return names.size();
}

} // namespace telmorax::publish
