/*
 * Adds two helpers around ChildProcess: one runs a program to its end or kills it at the bound,
 * the other takes a command line apart into words in one scan.
 */
#include "child_process.h"

namespace telmorax::testing {

std::optional<ChildResult> runChild(const ChildProgram& program,
                                    std::chrono::milliseconds bound) {
    ChildProcess child(program);
    std::optional<ChildResult> result = child.wait(bound);
    if (!result) {
        child.send(ChildSignal::kill);
        // Collects the killed program; its result is dropped, so the caller sees that the bound
        // was passed.
        child.wait(std::chrono::minutes(1));
    }
    return result;
}

std::vector<std::string> shellWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char c : text) {
        if (quoted) {
            if (c == '\'') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == '\'') {
            quoted = true;
            // Set by the quote itself, so '' yields an empty word; a'b c'd yields ab cd as one.
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

} // namespace telmorax::testing
