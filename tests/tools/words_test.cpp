// The words match the program: every key the F1 screen lists is in the manual page's KEYS and in
// the README's keys, and every exit status of orlet-run's table is in its --help, its manual
// page and the README, and no other. Derived from the program's own tables, so that a key or a
// status added to the program and not to the documents fails here, by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tools/runner/options.h"
#include "ui/helpscreen.h"

namespace fs = std::filesystem;

namespace {

const fs::path sourceDirectory = ORLET_SOURCE_DIR;

std::string read_text(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The part of text from the first line that starts with begin up to the next line that starts
// with end (or the end of text).
std::string section(const std::string &text, const std::string &begin, const std::string &end) {
    size_t start = text.rfind(begin, 0) == 0 ? 0 : text.find("\n" + begin);
    if (start == std::string::npos) return "";
    size_t stop = text.find("\n" + end, start + 1);
    return text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
}

// The key names in text: F1 .. F12, the named keys, and either with modifiers (Ctrl+Shift+Z),
// a letter or digit only with one (Ctrl+A), as the help screen, the manual and the README
// write them.
std::set<std::string> key_names(const std::string &text) {
    static const std::regex key(
        "((Ctrl|Shift|Alt)\\+)*(F[0-9]{1,2}|Escape|Enter|Return|Tab|Home|End|PageUp|PageDown|"
        "Backspace|Delete|Insert|Space|Left|Right|Up|Down|Arrows)|((Ctrl|Shift|Alt)\\+)+[A-Z0-9]");
    std::set<std::string> names;
    std::string token;
    for (size_t i = 0; i <= text.size(); i++) {
        char c = i < text.size() ? text[i] : ' ';
        if (isalnum(static_cast<unsigned char>(c)) || c == '+') {
            token += c;
            continue;
        }
        if (std::regex_match(token, key)) names.insert(token);
        token.clear();
    }
    return names;
}

// The manual page's text with its escapes for a hyphen and for fonts taken out.
std::string roff_words(std::string text) {
    text = std::regex_replace(text, std::regex("\\\\-"), "-");
    return std::regex_replace(text, std::regex("\\\\f[BIRP]"), " ");
}

// The keys of the F1 screen: the rows under its KEYS heading.
std::set<std::string> help_screen_keys() {
    std::string rows;
    bool inKeys = false;
    for (size_t i = 0; i < helpRowCount; i++) {
        std::string row = helpRows[i];
        if (!row.empty() && row[0] == '#') {
            inKeys = row == "#KEYS";
            continue;
        }
        if (inKeys) rows += row + "\n";
    }
    return key_names(rows);
}

TEST(Words, EveryKeyOfTheHelpScreenIsInTheManualAndTheReadme) {
    const std::set<std::string> keys = help_screen_keys();
    ASSERT_GE(keys.size(), 20u) << "the KEYS rows of ui/helpscreen.cpp were not found";
    const std::set<std::string> manual = key_names(
        roff_words(section(read_text(sourceDirectory / "packaging/orlet.1"), ".SH KEYS", ".SH ")));
    const std::set<std::string> readme = key_names(
        section(read_text(sourceDirectory / "README.md"), "## Using Orlet", "## The language"));
    for (const std::string &key : keys) {
        EXPECT_TRUE(manual.count(key))
            << "F1 (ui/helpscreen.cpp) lists the key " << key
            << ", which the KEYS section of packaging/orlet.1 does not name";
        EXPECT_TRUE(readme.count(key))
            << "F1 (ui/helpscreen.cpp) lists the key " << key
            << ", which the README's \"Using Orlet\" (its Keys and Debugging tables) does not name";
    }
}

// The statuses a text gives as "N words": a number after the start, a comma or a colon, then a
// word in lower case.
std::set<int> listed_statuses(const std::string &text) {
    static const std::regex listed("(^|[,:])\\s*([0-9]+)\\s+[a-zA-Z]");
    std::set<int> statuses;
    for (std::sregex_iterator m(text.begin(), text.end(), listed), end; m != end; ++m)
        statuses.insert(std::stoi((*m)[2]));
    return statuses;
}

std::set<int> table_statuses() {
    std::set<int> statuses;
    for (size_t i = 0; i < EXIT_STATUS_WORD_COUNT; i++)
        statuses.insert(EXIT_STATUS_WORDS[i].status);
    return statuses;
}

// Each of the table's statuses is in the list of where, and the list holds no other.
void expect_same_statuses(const std::set<int> &listed, const std::string &where) {
    for (int status : table_statuses())
        EXPECT_TRUE(listed.count(status))
            << "orlet-run's status table (tools/runner/options.cpp) has exit status " << status
            << ", which " << where << " leaves out";
    for (int status : listed)
        EXPECT_TRUE(table_statuses().count(status))
            << where << " lists exit status " << status
            << ", which orlet-run's status table (tools/runner/options.cpp) does not have";
}

TEST(Words, EveryExitStatusOfTheRunnerIsInItsHelpItsManualAndTheReadme) {
    std::string help =
        orlet_test::runCommand(std::string("'") + ORLET_RUN_PATH + "' --help").output;
    size_t exitStatus = help.find("Exit status:");
    ASSERT_NE(exitStatus, std::string::npos) << help;
    for (size_t i = 0; i < EXIT_STATUS_WORD_COUNT; i++) {
        std::string words =
            std::to_string(EXIT_STATUS_WORDS[i].status) + " " + EXIT_STATUS_WORDS[i].words;
        std::string flowing = std::regex_replace(help.substr(exitStatus), std::regex("\n"), " ");
        EXPECT_NE(flowing.find(words), std::string::npos)
            << "orlet-run --help does not say \"" << words << "\"";
    }

    std::string page =
        section(read_text(sourceDirectory / "packaging/orlet-run.1"), ".SH EXIT STATUS", ".SH ");
    std::set<int> manual;
    static const std::regex bold("\n\\.B ([0-9]+)\n");
    for (std::sregex_iterator m(page.begin(), page.end(), bold), end; m != end; ++m)
        manual.insert(std::stoi((*m)[1]));
    expect_same_statuses(manual, "the EXIT STATUS of packaging/orlet-run.1");

    std::string readme = read_text(sourceDirectory / "README.md");
    size_t start = readme.find("\nExit status: ");
    ASSERT_NE(start, std::string::npos) << "the README's runner section has no \"Exit status:\"";
    size_t stop = readme.find("\n\n", start + 1);
    expect_same_statuses(listed_statuses(readme.substr(start + 1, stop - start - 1)),
                         "the README's \"Exit status:\" paragraph");
}

} // namespace
