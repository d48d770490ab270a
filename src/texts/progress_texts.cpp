#include "texts/progress_texts.h"

#include "texts/ui_texts.h"

namespace telmorax::texts {
namespace {

// The words of the status line in one language, Windows-1252.
struct StatusWords {
    const char* loading;
    const char* of;   // "18,8 von 40,0 MB"
    const char* left; // "noch 21 s"
    const char* byteUnit;
    const char* kiloUnit;
    const char* megaUnit;
    const char* gigaUnit;
    const char* noAllplan;
    const char* searched; // the versions looked for, below noAllplan
};

// \xE9 is e with acute accent.
constexpr StatusWords german{"Signaturliste wird geladen...",
                             "von",
                             "noch",
                             "B",
                             "kB",
                             "MB",
                             "GB",
                             "Kein Allplan gefunden.",
                             "Gesucht: Allplan 2025 und 2026."};
constexpr StatusWords french{"Chargement de la liste des signatures...",
                             "sur",
                             "encore",
                             "o",
                             "ko",
                             "Mo",
                             "Go",
                             "Aucun Allplan trouv\xE9.",
                             "Recherch\xE9 : Allplan 2025 et 2026."};
constexpr StatusWords italian{"Caricamento dell'elenco delle firme...",
                              "di",
                              "ancora",
                              "B",
                              "kB",
                              "MB",
                              "GB",
                              "Nessun Allplan trovato.",
                              "Cercati: Allplan 2025 e 2026."};

const StatusWords& wordsFor(std::string_view code) noexcept {
    if (code == "fr") {
        return french;
    }
    if (code == "it") {
        return italian;
    }
    return german;
}

// The longest file name shown whole; a longer one keeps its start and its end.
constexpr std::size_t longestName = 28;
constexpr std::size_t nameHead = 12;
constexpr std::size_t nameTail = 13;

// Returns the divisor and unit of a size.
std::pair<std::int64_t, const char*> unitFor(std::int64_t size, const StatusWords& words) {
    if (size >= 1'000'000'000) {
        return {1'000'000'000, words.gigaUnit};
    }
    if (size >= 1'000'000) {
        return {1'000'000, words.megaUnit};
    }
    if (size >= 1'000) {
        return {1'000, words.kiloUnit};
    }
    return {1, words.byteUnit};
}

// Returns bytes in tenths of divisor, rounded down, with a decimal comma ("18,8").
std::string tenths(std::int64_t bytes, std::int64_t divisor) {
    const std::int64_t value = (bytes < 0 ? 0 : bytes) * 10 / divisor;
    return std::to_string(value / 10) + "," + std::to_string(value % 10);
}

// Returns "21 s", or "3 min 05 s" from a minute on.
std::string secondsText(std::int64_t seconds) {
    if (seconds < 60) {
        return std::to_string(seconds) + " s";
    }
    const std::int64_t rest = seconds % 60;
    return std::to_string(seconds / 60) + " min " + (rest < 10 ? "0" : "") +
           std::to_string(rest) + " s";
}

// Returns the name whole, or its start, "..." and its end when it is long (counted in bytes of
// the Windows-1252 text, one per character).
std::string shortName(const std::string& name) {
    if (name.size() <= longestName) {
        return name;
    }
    return name.substr(0, nameHead) + "..." + name.substr(name.size() - nameTail);
}

// Returns a byte count in its own unit: "512 B", "18,8 MB".
std::string byteText(std::int64_t bytes, const StatusWords& words) {
    const auto [divisor, unit] = unitFor(bytes, words);
    if (divisor == 1) {
        return std::to_string(bytes < 0 ? 0 : bytes) + " " + unit;
    }
    return tenths(bytes, divisor) + " " + unit;
}

} // namespace

std::string progressStatusText(const veri::RunProgress& progress, std::string_view code) {
    const StatusWords& words = wordsFor(code);
    if (progress.number <= 0) {
        return words.loading;
    }
    std::string text = std::to_string(progress.number) + "/" + std::to_string(progress.count);
    if (!progress.fileName.empty()) {
        text += " " + shortName(windows1252(progress.fileName));
    }
    return text;
}

std::string progressBytesText(const veri::RunProgress& progress, std::string_view code) {
    const StatusWords& words = wordsFor(code);
    if (progress.number <= 0 || progress.fileBytes <= 0) {
        return "";
    }
    std::string text;
    if (progress.fileSize >= 0) {
        const auto [divisor, unit] = unitFor(progress.fileSize, words);
        text += divisor == 1 ? std::to_string(progress.fileBytes)
                             : tenths(progress.fileBytes, divisor);
        text += std::string(" ") + words.of + " " + byteText(progress.fileSize, words);
    } else {
        text += byteText(progress.fileBytes, words);
    }
    const std::int64_t left =
        veri::estimatedSecondsLeft(progress.fileBytes, progress.fileSize, progress.fileSeconds);
    if (left >= 0) {
        text += std::string(" - ") + words.left + " " + secondsText(left);
    }
    return text;
}

std::string noAllplanText(std::string_view code) {
    return wordsFor(code).noAllplan;
}

std::string noAllplanSearchedText(std::string_view code) {
    return wordsFor(code).searched;
}

} // namespace telmorax::texts
