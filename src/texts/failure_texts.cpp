/*
 * Keeps the failure and Cancel texts in three languages and hands them out by language code and
 * failure class. textsFor picks the block of a language; failureParagraphFor then looks up the
 * position of the class in paragraphClasses and takes the paragraph at the same position of that
 * block. failureLogSentence builds on this for the log, with German fixed as its language: it
 * takes two classes from failureTextsFor instead and converts the result from Windows-1252 to
 * UTF-8. The tables are constants, so the lookups change no state and need no order of calls.
 */
#include "texts/failure_texts.h"

#include "texts/ui_texts.h"

#include <array>
#include <cstddef>

namespace telmorax::texts {
namespace {

// The classes with a paragraph of their own here, in the order of LanguageTexts::paragraphs.
constexpr std::array<FailureClass, 7> paragraphClasses{
    FailureClass::unreachable,     FailureClass::untrustedServer, FailureClass::proxyRefused,
    FailureClass::serverBusy,      FailureClass::listRejected,    FailureClass::noWriteAccess,
    FailureClass::nothingToInstall};

// The texts of one language.
struct LanguageTexts {
    // Matched to paragraphClasses by position alone: a new class needs its entry at the same index
    // there and in the three language blocks. Swapped entries compile and show the wrong advice; a
    // missing last entry compiles too and leaves null pointers, which failureLogSentence would
    // dereference. In the texts, a literal is closed after an escape such as \xFC when a letter
    // from a to f follows, because a hexadecimal escape takes in as many hexadecimal digits as it
    // finds.
    std::array<FailureParagraph, 7> paragraphs;
    const char* listLanguagesLabel;
    CancelTexts cancel;
};

// Windows-1252 bytes (\xFC u with diaeresis, \xE9 e with acute accent, ...).
// de
constexpr LanguageTexts german{
    {{
        {"Der Update-Server ist nicht erreichbar.",
         "Bitte die Netzwerkverbindung pr\xFC"
         "fen und die Installation sp\xE4ter wiederholen; hinter einem Proxy den Administrator "
         "fragen."},
        {"Dem Zertifikat des Update-Servers wird nicht vertraut.",
         "Ein Administrator kann die Stammzertifizierungsstelle der Firma zu den "
         "vertrauensw\xFCrdigen Stammzertifizierungsstellen von Windows hinzuf\xFCgen."},
        {"Der Proxy hat die Verbindung abgelehnt oder verlangt eine Anmeldung.",
         "Bitte den Administrator fragen, ob der Proxy den Zugang zum Update-Server erlaubt und "
         "welche Anmeldung er verlangt."},
        {"Der Update-Server ist zurzeit \xFC"
         "berlastet.",
         "Bitte die Installation in einigen Minuten wiederholen."},
        {"Die Signaturliste des Servers konnte nicht gelesen werden oder wurde nicht angenommen "
         "(nicht signiert, \xE4lter als eine bereits angenommene oder abgelaufen).",
         "Es wurde nichts ver\xE4ndert. Bitte den Administrator oder den Herausgeber "
         "benachrichtigen."},
        {"In das Zielverzeichnis kann nicht geschrieben werden (keine Schreibrechte oder der "
         "Datentr\xE4ger ist voll).",
         "Bitte die Rechte des Verzeichnisses und den freien Speicherplatz pr\xFC"
         "fen oder den Administrator fragen."},
        {"Die Signaturliste enth\xE4lt f\xFCr diese Allplan-Version keine Dateien in der Sprache "
         "der Oberfl\xE4"
         "che.",
         "Bitte den Administrator oder den Herausgeber fragen."},
    }},
    "Sprachen der Liste f\xFCr diese Version: ",
    {"Abgebrochen", "Die Installation wurde abgebrochen."},
};
// fr
constexpr LanguageTexts french{
    {{
        {"Le serveur de mise \xE0 jour n'est pas joignable.",
         "Veuillez v\xE9rifier la connexion r\xE9seau et relancer l'installation plus tard; "
         "derri\xE8re un proxy, demandez \xE0 l'administrateur."},
        {"Le certificat du serveur de mise \xE0 jour n'est pas approuv\xE9.",
         "Un administrateur peut ajouter l'autorit\xE9 racine de l'entreprise aux autorit\xE9s de "
         "certification racines de confiance de Windows."},
        {"Le proxy a refus\xE9 la connexion ou demande une authentification.",
         "Veuillez demander \xE0 l'administrateur si le proxy autorise l'acc\xE8s au serveur de "
         "mise \xE0 jour et quelle authentification il demande."},
        {"Le serveur de mise \xE0 jour est actuellement surcharg\xE9.",
         "Veuillez relancer l'installation dans quelques minutes."},
        {"La liste des signatures du serveur n'a pas pu \xEAtre lue ou n'a pas \xE9t\xE9 accept\xE9"
         "e (non sign\xE9"
         "e, plus ancienne qu'une liste d\xE9j\xE0 accept\xE9"
         "e ou expir\xE9"
         "e).",
         "Rien n'a \xE9t\xE9 modifi\xE9. Veuillez avertir l'administrateur ou l'\xE9"
         "diteur."},
        {"Impossible d'\xE9"
         "crire dans le r\xE9pertoire cible (pas de droits d'\xE9"
         "criture ou disque plein).",
         "Veuillez v\xE9rifier les droits du r\xE9pertoire et l'espace disque libre, ou demander "
         "\xE0 l'administrateur."},
        {"La liste des signatures ne contient aucun fichier pour cette version d'Allplan dans la "
         "langue de l'interface.",
         "Veuillez vous adresser \xE0 l'administrateur ou \xE0 l'\xE9"
         "diteur."},
    }},
    "Langues de la liste pour cette version : ",
    {"Annul\xE9", "L'installation a \xE9t\xE9 annul\xE9"
                  "e."},
};
// it
constexpr LanguageTexts italian{
    {{
        {"Il server di aggiornamento non \xE8 raggiungibile.",
         "Verificare la connessione di rete e ripetere l'installazione pi\xF9 tardi; dietro un "
         "proxy, rivolgersi all'amministratore."},
        {"Il certificato del server di aggiornamento non \xE8 attendibile.",
         "Un amministratore pu\xF2 aggiungere l'autorit\xE0 radice dell'azienda alle autorit\xE0 "
         "di certificazione radice attendibili di Windows."},
        {"Il proxy ha rifiutato la connessione o richiede un'autenticazione.",
         "Chiedere all'amministratore se il proxy consente l'accesso al server di aggiornamento e "
         "quale autenticazione richiede."},
        {"Il server di aggiornamento \xE8 al momento sovraccarico.",
         "Ripetere l'installazione tra qualche minuto."},
        {"L'elenco delle firme del server non \xE8 stato letto o non \xE8 stato accettato (non "
         "firmato, pi\xF9 vecchio di uno gi\xE0 accettato o scaduto).",
         "Non \xE8 stato modificato nulla. Informare l'amministratore o l'editore."},
        {"Impossibile scrivere nella directory di destinazione (nessun diritto di scrittura o "
         "disco pieno).",
         "Verificare i diritti della directory e lo spazio libero su disco, oppure rivolgersi "
         "all'amministratore."},
        {"L'elenco delle firme non contiene file per questa versione di Allplan nella lingua "
         "dell'interfaccia.",
         "Rivolgersi all'amministratore o all'editore."},
    }},
    "Lingue dell'elenco per questa versione: ",
    {"Annullato", "L'installazione \xE8 stata annullata."},
};

// Compares the code exactly, so "FR" or "fr_FR" gives German, as does an empty code. "de" needs no
// test of its own because German is the fallback. The reference stays valid for the whole run,
// since the blocks are constants at namespace scope.
const LanguageTexts& textsFor(std::string_view code) noexcept {
    if (code == "fr") {
        return french;
    }
    if (code == "it") {
        return italian;
    }
    return german;
}

// Returns the UTF-8 form of Windows-1252 text whose bytes are ASCII or Latin-1 letters.
std::string latin1ToUtf8(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Where char is signed, \xFC is a negative number and would pass the ASCII test below; the
        // unsigned value prevents that.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // Two bytes carry the eight bits: the upper two go into the lead byte, the lower six
            // into the next. For \xFC that is 0xC0 | 3 = 0xC3 and 0x80 | 0x3C = 0xBC, the UTF-8
            // form of U+00FC. Bytes from 0x80 to 0x9F would come out as control characters, so a
            // text with a Windows-1252 euro sign or curly quotes must not go through here.
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

} // namespace

FailureParagraph failureParagraphFor(std::string_view code, FailureClass failureClass) noexcept {
    const LanguageTexts& texts = textsFor(code);
    for (std::size_t i = 0; i < paragraphClasses.size(); ++i) {
        if (paragraphClasses[i] == failureClass) {
            return texts.paragraphs[i];
        }
    }
    // Empty strings rather than null pointers, so that a caller may look at the first character
    // without a null check; failureLogSentence recognises a class without a paragraph this way.
    return {"", ""};
}

const char* listLanguagesLabelFor(std::string_view code) noexcept {
    return textsFor(code).listLanguagesLabel;
}

std::string failureLogSentence(FailureClass failureClass) {
    const FailureTexts own = failureTextsFor("de");
    // This class and fileInUse are not in paragraphClasses, so they must be handled before the
    // general lookup, which would find nothing for them and leave the log sentence empty.
    if (failureClass == FailureClass::destinationBusy) {
        return latin1ToUtf8(own.destinationBusy);
    }
    if (failureClass == FailureClass::fileInUse) {
        return latin1ToUtf8(own.fileInUse);
    }
    const FailureParagraph paragraph = failureParagraphFor("de", failureClass);
    if (*paragraph.sentence == '\0') {
        return {};
    }
    // The conversion to std::string comes first because two const char pointers cannot be added.
    // Joining before the conversion is harmless: the space is ASCII and stays one byte.
    return latin1ToUtf8(std::string(paragraph.sentence) + " " + paragraph.advice);
}

// Returns a copy of the two pointers; the characters they point to are string literals, so the
// caller has nothing to free.
CancelTexts cancelTextsFor(std::string_view code) noexcept {
    return textsFor(code).cancel;
}

} // namespace telmorax::texts
