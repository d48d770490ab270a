// The child process of the end-to-end tests against a child that writes back what it was
// started with: its arguments through the platform's command line, its environment and working
// directory, its standard streams, its exit code, Ctrl-C and the bound of a wait.

#include "child_process.h"
#include "files.h"
#include "scoped_environment.h"

#include <gtest/gtest.h>

namespace telmorax::testing {
namespace {

using namespace std::chrono_literals;

// Sets only the program and its words; a test adds environment, input or flags to the returned
// value before starting it.
ChildProgram echo(std::vector<std::string> words) {
    ChildProgram program;
    program.program = utf8Path(TELMORAX_CHILD_ECHO_PATH);
    program.arguments = std::move(words);
    return program;
}

// Returns text without the carriage returns that a Windows program's text mode adds.
std::string lines(const std::string& text) {
    std::string result;
    for (const char c : text) {
        if (c != '\r') {
            result += c;
        }
    }
    return result;
}

TEST(ChildProcess, EveryArgumentArrivesAsItWasGiven) {
    // These are the hard cases for command line quoting: an empty word, blanks, inner quotes, and
    // backslashes at the end or before a quote. The non-ASCII literal is split because a hex
    // escape takes every hex digit after it, and the e that follows is one.
    const std::vector<std::string> arguments = {
        "plain", "two words", "", "a \"quoted\" word", "back\\slash", "ends in \\",
        "\\\"", "tab\there", "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC", "--dir", "C:\\a b\\"};
    const auto result = runChild(echo(arguments), 1min);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, 0);
    std::string expected;
    for (const std::string& argument : arguments) {
        // The child writes each argument in brackets on its own line, so an empty one still shows
        // as "[]" and a lost or split blank changes the text.
        expected += "[" + argument + "]\n";
    }
    EXPECT_EQ(lines(result->output), expected);
    EXPECT_EQ(result->error, "");
}

TEST(ChildProcess, TheEnvironmentIsTheTestsOwnWithTheChangesAndTheWorkingDirectoryIsGiven) {
    // Set in the test's own process before the start, so that the child can inherit them. This one
    // is left out of the changes below and must arrive untouched.
    const ScopedEnvironmentVariable kept("TELMORAX_CHILD_KEPT", "kept");
    const ScopedEnvironmentVariable removed("TELMORAX_CHILD_REMOVED", "here");
    const ScopedEnvironmentVariable changed("TELMORAX_CHILD_CHANGED", "before");
    const TemporaryDirectory directory;
    ChildProgram program = echo({"env:TELMORAX_CHILD_KEPT", "env:TELMORAX_CHILD_REMOVED",
                                 "env:TELMORAX_CHILD_CHANGED", "env:TELMORAX_CHILD_NEW", "cwd"});
    // A nullopt removes the variable for the child, while a string replaces an inherited value or
    // adds a new one.
    program.environment = {{"TELMORAX_CHILD_REMOVED", std::nullopt},
                           {"TELMORAX_CHILD_CHANGED", "after"},
                           {"TELMORAX_CHILD_NEW", "new value with blanks"}};
    program.workingDirectory = directory.path();
    const auto result = runChild(program, 1min);
    ASSERT_TRUE(result);
    const std::string output = lines(result->output);
    // Searched for one by one, since the output also holds the bracketed arguments.
    for (const std::string line :
         {"TELMORAX_CHILD_KEPT=kept\n", "TELMORAX_CHILD_REMOVED unset\n",
          "TELMORAX_CHILD_CHANGED=after\n", "TELMORAX_CHILD_NEW=new value with blanks\n"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << output;
    }
    // The line breaks on both sides make the path match a whole line, not the tail of a longer
    // path.
    EXPECT_NE(output.find("\n" + directory.path().string() + "\n"), std::string::npos) << output;
}

TEST(ChildProcess, InputIsFedOutputAndErrorAreReadApartOrTogetherAndTheExitCodeComesBack) {
    std::string input;
    // Comes to 208,890 bytes. A parent that wrote all of it before reading could block for good
    // against a child that writes back while it reads, so feeding and reading must go on at once.
    for (int i = 0; i < 20000; ++i) {
        input += "line " + std::to_string(i) + "\n"; // more than a pipe holds
    }
    for (const bool merged : {false, true}) {
        SCOPED_TRACE(merged ? "merged" : "apart");
        ChildProgram program = echo({"stdin", "stderr", "exit7"});
        program.input = input;
        program.errorIntoOutput = merged;
        const auto result = runChild(program, 1min);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->exitCode, 7);
        const std::string words = "[stdin]\n[stderr]\n[exit7]\n";
        if (merged) {
            // With both streams in one pipe the order of writing is kept: the arguments, the
            // input, then the error text.
            EXPECT_EQ(lines(result->output), words + input + "to standard error\n");
            EXPECT_EQ(result->error, "");
        } else {
            EXPECT_EQ(lines(result->output), words + input);
            EXPECT_EQ(lines(result->error), "to standard error\n");
        }
    }
}

TEST(ChildProcess, AWaitEndsAtItsBoundAndCtrlCOrAKillEndsTheProgram) {
    for (const ChildSignal signal : {ChildSignal::interrupt, ChildSignal::kill}) {
        const bool interrupt = signal == ChildSignal::interrupt;
        SCOPED_TRACE(interrupt ? "Ctrl-C" : "kill");
        ChildProgram program = echo({"wait"});
        // Without a console of its own the Windows child cannot be interrupted: send returns false
        // for it.
        program.ownConsole = true;
        ChildProcess child(program);
        // A wait that runs out returns nothing and leaves the child running, so the same object
        // can be signalled and waited for again.
        EXPECT_FALSE(child.wait(300ms)) << "a program that waits a minute";
        EXPECT_TRUE(child.running());
        // Once it says it waits, its handler of Ctrl-C is in place.
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(child.send(signal));
        // Shorter than the minute the child waits by itself, so an end within this bound comes
        // from the signal.
        const auto result = child.wait(30s);
        ASSERT_TRUE(result) << "still running 30 seconds after the signal";
        EXPECT_FALSE(child.running());
        if (interrupt) {
            // 130 is 128 + 2, the shell's convention for SIGINT. The last line of output shows
            // that the child's handler ran and the program ended by itself.
            EXPECT_EQ(result->exitCode, 130);
            EXPECT_EQ(lines(result->output), "[wait]\nwaiting\ninterrupted\n");
        } else {
            // Only a failure is asked for, not a particular code. A killed program gets no chance
            // to write more, so its output stops at "waiting".
            EXPECT_NE(result->exitCode, 0);
            EXPECT_EQ(lines(result->output), "[wait]\nwaiting\n");
        }
        EXPECT_FALSE(child.send(signal)) << "nothing is sent after the end";
    }
}

TEST(ChildProcess, AProgramThatCannotBeStartedIsAnError) {
    // A fresh directory is empty, so the name below is sure to be missing.
    const TemporaryDirectory directory;
    ChildProgram program = echo({});
    program.program = directory.path() / "no-such-program.exe";
#ifdef _WIN32
    EXPECT_THROW(runChild(program, 1min), std::runtime_error);
#else
    // The fork succeeds; the child that cannot run the program ends with 127, as a shell's.
    const auto result = runChild(program, 1min);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, 127);
#endif
}

TEST(ChildProcess, ShellWordsAreTakenApartAsAShellTakesThem) {
    // Empty text gives no words, but '' gives one empty word. Quoted and bare parts that touch
    // form a single word, and a backslash inside single quotes is an ordinary character: 'C:\a
    // b\'x becomes C:\a b\x.
    const struct {
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"  install   --version 2025.0 ", {"install", "--version", "2025.0"}},
        {"--dir '/tmp/a b' --log ''", {"--dir", "/tmp/a b", "--log", ""}},
        {"SSL_CERT_FILE='/x y/z.pem' -u A", {"SSL_CERT_FILE=/x y/z.pem", "-u", "A"}},
        {"'C:\\a b\\'x", {"C:\\a b\\x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shellWords(c.text), c.words) << c.text;
    }
}

} // namespace
} // namespace telmorax::testing
