#pragma once

// The failure box's paragraph per failure class (what went wrong and what to do, Windows-1252
// texts of "de", "fr", "it"), the German sentence of each class for the log, and the texts of the
// box after a Cancel.

#include "core/errors.h"

#include <string>
#include <string_view>

namespace telmorax::texts {

// The paragraph of one failure class in one language: constant Windows-1252 texts.
struct FailureParagraph {
    const char* sentence; // what went wrong
    const char* advice;   // what the user (or the admin) can do
};

// Returns the paragraph of failureClass in the language of code (German for any other code);
// both texts empty for unknown and other, destinationBusy and fileInUse, which have their own
// paragraphs (failureTextsFor in ui_texts.h).
FailureParagraph failureParagraphFor(std::string_view code, FailureClass failureClass) noexcept;

// Returns the text in front of the languages that the list holds for the version, after the
// paragraph of nothingToInstall (Windows-1252, language of code, German for any other code).
const char* listLanguagesLabelFor(std::string_view code) noexcept;

// Returns the German sentence of failureClass for the log, UTF-8: the paragraph's sentence and
// advice on one line (for destinationBusy and fileInUse their paragraphs); empty for unknown
// and other.
std::string failureLogSentence(FailureClass failureClass);

// The box after a Cancel: constant Windows-1252 texts of one language.
struct CancelTexts {
    const char* caption;   // the box's title
    const char* firstLine; // the box's first line
};

// Returns the Cancel box's texts in the language of code (German for any other code).
CancelTexts cancelTextsFor(std::string_view code) noexcept;

} // namespace telmorax::texts
