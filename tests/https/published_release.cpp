#include "published_release.h"

#include "core/paths.h"
#include "files.h"
#include "gzip/gzip.h"
#include "https_fixture.h"
#include "platform/filesystem.h"
#include "signature/digest_text.h"
#include "signing.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace telmorax::testing {

using namespace telmorax::veri;

std::filesystem::path docroot() {
    return utf8Path(platform::displayPath(httpsFixture().docroot));
}

namespace {

std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

} // namespace

std::vector<Published> releaseOfFourFilesEach() {
    std::vector<Published> files;
    for (const std::string year : {"2025", "2026"}) {
        for (const std::string language : {"de", "fr", "it"}) {
            for (int i = 0; i < 4; ++i) {
                const std::string name = "teil" + std::to_string(i) + ".pyd";
                files.push_back({name, i % 2 ? "Skripte" : "Bibliothek", i == 3 ? "Neu" : "",
                                 language, year + "/" + language, std::stoll(year),
                                 "content " + name + " " + year + " " + language, ""});
            }
        }
    }
    return files;
}

void stampPublished() {
    static const auto base =
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    static int published = 0;
    const auto time = base + std::chrono::seconds(++published);
    for (const char* path : {"software/allplan/signaturen.json.gz",
                             "software/allplan/signaturen.json.sig.gz",
                             "fileadmin/user_upload/Logo_Pythonparts_web.png"}) {
        if (std::filesystem::exists(docroot() / path)) {
            std::filesystem::last_write_time(docroot() / path, time);
        }
    }
}

// Serves every file gzip-compressed and the signature list naming them, signed with the build's
// key (the built-in one); returns the signatures.
std::vector<std::string> publish(const std::vector<Published>& files,
                                 const std::optional<ListSigning>& signing) {
    std::vector<std::string> signatures;
    std::string json = "{";
    if (signing && signing->members) {
        json += "\"Listenversion\": " + signing->listVersion +
                ", \"GueltigBis\": " + signing->validUntil + ", ";
    }
    json += "\"Dateien\": [";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Published& f = files[i];
        const std::string relative = normalizePath(f.speicherort + "/" + f.name);
        const std::filesystem::path served =
            docroot() / "software" / "allplan" / utf8Path(withSeparators(relative, '/') + ".gz");
        if (f.served) {
            writeFile(served, telmorax::gzip::gzip(f.content));
        } else {
            // Not on the server, whatever an earlier case of the process published there.
            std::filesystem::remove(served);
        }
        const std::string signature = signMessage(
            buildPrivateKeyPath(),
            signature::digestText(f.signedContent.empty() ? f.content : f.signedContent));
        signatures.push_back(signature);
        json += std::string(i ? "," : "") + "{\"Dateiname\": " + jsonText(f.name) +
                ", \"Signatur\": " + jsonText(signature) + ", \"Ort\": " + jsonText(f.ort) +
                ", \"Unterverzeichnis\": " + jsonText(f.sub) +
                ", \"Sprache\": " + jsonText(f.language) +
                ", \"Speicherort\": " + jsonText(f.speicherort) +
                ", \"Jahr\": " + std::to_string(f.year) + "}";
    }
    json += "]";
    const std::filesystem::path listSignature =
        docroot() / "software/allplan/signaturen.json.sig.gz";
    std::filesystem::remove(listSignature);
    if (signing && signing->sign) {
        writeFile(listSignature, telmorax::gzip::gzip(signMessage(
                                     buildPrivateKeyPath(), signature::digestText(json + "}"))));
    }
    if (signing) {
        json += signing->addedAfterSigning;
    }
    writeFile(docroot() / "software/allplan/signaturen.json.gz", telmorax::gzip::gzip(json + "}"));
    writeFile(docroot() / "fileadmin/user_upload/Logo_Pythonparts_web.png", "png");
    stampPublished();
    return signatures;
}

void publishListText(std::string_view text, const std::optional<std::string>& signature) {
    const std::filesystem::path listSignature =
        docroot() / "software/allplan/signaturen.json.sig.gz";
    std::filesystem::remove(listSignature);
    if (signature) {
        writeFile(listSignature, telmorax::gzip::gzip(*signature));
    }
    writeFile(docroot() / "software/allplan/signaturen.json.gz", telmorax::gzip::gzip(text));
    writeFile(docroot() / "fileadmin/user_upload/Logo_Pythonparts_web.png", "png");
    stampPublished();
}

void publishListGzip(const std::string& gzipData) {
    std::filesystem::remove(docroot() / "software/allplan/signaturen.json.sig.gz");
    writeFile(docroot() / "software/allplan/signaturen.json.gz", gzipData);
    writeFile(docroot() / "fileadmin/user_upload/Logo_Pythonparts_web.png", "png");
    stampPublished();
}

std::string listSignatureOf(std::string_view text) {
    return signMessage(buildPrivateKeyPath(), signature::digestText(text));
}

const std::string& listBombGzip() {
    static const std::string bomb = telmorax::gzip::gzip(std::string(200u << 20, '['));
    return bomb;
}

} // namespace telmorax::testing
