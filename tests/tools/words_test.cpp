// The words match the program: every key the F1 screen lists is in the manual page's KEYS and in
// the README's keys, every exit status of orlet-run's table is in its --help, its manual
// page and the README, and no other, and the README's and the F1 screen's instruction tables
// show each instruction's forms and flags as the instruction set has them. Derived from the
// program's own tables, so that a key or a status added to the program and not to the documents
// fails here, by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "machine/isa.h"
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

// ---- the instruction tables -------------------------------------------------------------------

// One table row as written: its mnemonics (several share a row, their forms written with the
// first), its forms as operand words, and its flags as written (empty where a table shows none).
struct WrittenRow {
    std::vector<std::string> mnemonics;
    std::vector<std::vector<std::string>> forms;
    std::string flags;
    std::string example;
};

std::vector<std::string> split(const std::string &text, const std::string &separator) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = text.find(separator, from)) != std::string::npos;
         from = at + separator.size())
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

std::string trimmed(const std::string &text) {
    const size_t begin = text.find_first_not_of(' ');
    const size_t end = text.find_last_not_of(' ');
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// Whether a written operand word stands for an operand of kind. The README writes a register R,
// R1, R2, a number n, a bit number b, memory [A], a label L, an address A and a distance +n or
// -n; the F1 screen writes numbers as digits, an address as 0X40 and a distance as +8 or -8.
bool stands_for(Operand kind, const std::string &word, bool readme) {
    static const std::regex registerName("R[0-9]?");
    static const std::regex digits("[0-9]+");
    switch (kind) {
    case Operand::REG:
        return std::regex_match(word, registerName);
    case Operand::IMM:
    case Operand::SHIFT:
        return readme ? word == "n" : std::regex_match(word, digits);
    case Operand::BIT:
    case Operand::BIT_OR_REG:
        return readme ? word == "b" : std::regex_match(word, digits);
    case Operand::MEM:
        return word == "[A]";
    case Operand::LABEL:
        return word == "L";
    case Operand::TARGET:
        return word == "L" || word == (readme ? "A" : "0X40");
    case Operand::OFFSET:
        return readme ? word == "+n" || word == "-n" : word == "+8" || word == "-8";
    case Operand::NONE:
        break;
    }
    return false;
}

bool form_fits(const Instruction &row, const std::vector<std::string> &words, bool readme) {
    if (static_cast<int>(words.size()) != operand_count(row)) return false;
    for (size_t i = 0; i < words.size(); i++)
        if (!stands_for(row.operands[i].kind, words[i], readme)) return false;
    return true;
}

const char *flags_written(Flags flags, bool readme) {
    switch (flags) {
    case Flags::RESULT:
        return readme ? "result" : "Z";
    case Flags::COMPARE:
        return readme ? "Z, N" : "Z N";
    case Flags::RESTORED:
        return readme ? "restored" : "all";
    case Flags::KEPT:
        break;
    }
    return readme ? "—" : "-";
}

// Every written form is one of the mnemonic's, every form of the mnemonic is written (one whose
// target may be a label or an address with both), and the flags are the mnemonic's.
void expect_rows_match(const std::vector<WrittenRow> &rows, bool readme, const char *table) {
    std::map<std::string, int> seen;
    for (const WrittenRow &row : rows) {
        for (const std::string &name : row.mnemonics) {
            seen[name]++;
            const MnemonicForms *m = find_mnemonic(name);
            if (m == nullptr) {
                ADD_FAILURE() << table << " shows " << name << ", which is no instruction";
                continue;
            }
            for (const std::vector<std::string> &words : row.forms) {
                bool known = false;
                for (int op = m->first; op < m->first + m->count; op++)
                    known = known || form_fits(ISA[op], words, readme);
                std::string form;
                for (const std::string &word : words)
                    form += " " + word;
                EXPECT_TRUE(known) << table << ": " << name << form << " is none of its forms";
            }
            for (int op = m->first; op < m->first + m->count; op++) {
                const Instruction &isa = ISA[op];
                std::set<std::string> targets; // the words written for a target operand
                bool shown = false;
                for (const std::vector<std::string> &words : row.forms) {
                    if (!form_fits(isa, words, readme)) continue;
                    shown = true;
                    for (size_t i = 0; i < words.size(); i++)
                        if (isa.operands[i].kind == Operand::TARGET) targets.insert(words[i]);
                }
                EXPECT_TRUE(shown)
                    << table << " leaves out a form of " << name << " (opcode " << op << ")";
                const bool hasTarget =
                    std::any_of(isa.operands.begin(), isa.operands.end(),
                                [](const OperandAt &o) { return o.kind == Operand::TARGET; });
                if (hasTarget && shown) {
                    EXPECT_EQ(targets.size(), 2u)
                        << table << ": " << name << " goes to a label or an address; show both";
                }
                EXPECT_EQ(row.flags, flags_written(isa.flags, readme))
                    << table << ": the flags of " << name;
            }
        }
        if (!row.example.empty()) {
            EXPECT_NE(
                std::find(row.mnemonics.begin(), row.mnemonics.end(), split(row.example, " ")[0]),
                row.mnemonics.end())
                << table << ": the example " << row.example << " is not of its row";
        }
    }
    for (const MnemonicForms &m : MNEMONIC_FORMS)
        EXPECT_EQ(seen[m.name], 1)
            << table << " shows " << m.name << " " << seen[m.name] << " times";
}

// The README's table under "### The instructions": | Instruction | Forms | What it does | Flags
// | Example |, a row with an empty first cell holding more forms of the row above.
std::vector<WrittenRow> readme_instruction_rows() {
    const std::string text =
        section(read_text(sourceDirectory / "README.md"), "### The instructions", "### ");
    std::vector<WrittenRow> rows;
    std::istringstream lines(text);
    bool header = true;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("|", 0) != 0) continue;
        if (header || line.rfind("|---", 0) == 0) { // the header and the line under it
            header = false;
            continue;
        }
        const std::vector<std::string> cells = split(line, "|");
        if (cells.size() != 7) {
            ADD_FAILURE() << "the README's instruction row " << line << " has not five cells";
            continue;
        }
        const std::string names = trimmed(cells[1]);
        if (!names.empty() || rows.empty()) {
            rows.push_back({});
            for (const std::string &name : split(names, ", "))
                rows.back().mnemonics.push_back(name);
        }
        WrittenRow &row = rows.back();
        // The forms, each in backticks and written with the row's first mnemonic.
        static const std::regex quoted("`([^`]*)`");
        const std::string formsCell = cells[2];
        for (std::sregex_iterator it(formsCell.begin(), formsCell.end(), quoted), end; it != end;
             ++it) {
            std::vector<std::string> words = split((*it)[1].str(), " ");
            EXPECT_EQ(words[0], row.mnemonics[0])
                << "the README writes a form of " << row.mnemonics[0] << " as " << (*it)[1];
            words.erase(words.begin());
            row.forms.push_back(words);
        }
        const std::string flags = trimmed(cells[4]);
        EXPECT_TRUE(row.flags.empty() || row.flags == flags) << "the README's row " << line;
        row.flags = flags;
        const std::string example = trimmed(cells[5]);
        row.example = example.size() > 2 ? example.substr(1, example.size() - 2) : "";
    }
    return rows;
}

// The F1 screen's table: forms separated by two spaces, "-" for none.
std::vector<WrittenRow> help_instruction_rows() {
    std::vector<WrittenRow> rows;
    std::string mnemonic;
    for (size_t i = 0; i < helpInstructionCount; i++) {
        const HelpInstruction &h = helpInstructions[i];
        if (h.mnemonic[0] != '\0' || rows.empty()) {
            rows.push_back({{h.mnemonic}, {}, "", ""});
            mnemonic = h.mnemonic;
        }
        for (const std::string &form : split(h.forms, "  "))
            rows.back().forms.push_back(form == "-" ? std::vector<std::string>{}
                                                    : split(form, " "));
        rows.back().flags = helpFlags(mnemonic.c_str());
    }
    return rows;
}

TEST(Words, TheInstructionTablesShowTheInstructionSet) {
    const std::vector<WrittenRow> readme = readme_instruction_rows();
    ASSERT_FALSE(readme.empty()) << "the README has no table under \"### The instructions\"";
    expect_rows_match(readme, true, "the README's instruction table");
    expect_rows_match(help_instruction_rows(), false, "the F1 screen's instruction table");
}

} // namespace
