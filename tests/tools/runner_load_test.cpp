// orlet-run assembles a file as the window does after Ctrl+L and F5: the code editor is loaded
// by the shell's own load_source_file (through a software renderer, no display), its lines
// joined and assembled, and the result set beside what the runner reports in JSON for the same
// file: the same diagnostics with the same lines, or the same program bytes.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "app/main.h"
#include "assembler/assembler.h"
#include "machine/memory.h"
#include "tests/support/headless_shell.h"
#include "text/editorlayout.h"
#include "ui/texteditor.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const std::string &path) {
    std::string text;
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) return text;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, got);
    fclose(file);
    return text;
}

// The 1-based line of the file that holds editor line editorLine after a load: a file line of
// n characters fills n / 35 editor lines, rounded up, and at least one.
int32_t file_line(const std::string &file, int32_t editorLine) {
    std::string text = read_text(file);
    int32_t editor = 0, line = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        int32_t length = static_cast<int32_t>(end - at);
        editor += length == 0 ? 1 : (length + CODE_LINE_WIDTH - 1) / CODE_LINE_WIDTH;
        if (editorLine < editor) return line + 1;
        ++line;
        at = end + 1;
    }
    return line + 1; // the empty line a load marks after the text
}

// What the runner prints on standard output, run in the fixture folder.
std::string runner_output(const std::string &arguments) {
    std::string command =
        "cd '" ORLET_RUNNER_DATA "' && '" ORLET_RUN_PATH "' " + arguments + " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string out;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, got);
    pclose(pipe);
    return out;
}

class WindowLoad : public testing::TestWithParam<const char *> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(shell.open()) << SDL_GetError();
        ASSERT_TRUE(shell.makeEditors());
        saved = fs::current_path();
        fs::current_path(ORLET_RUNNER_DATA);
    }
    void TearDown() override {
        fs::current_path(saved);
        shell.destroyEditors();
        shell.close();
    }
    orlet_test::HeadlessShell shell;
    fs::path saved;
};

TEST_P(WindowLoad, RunnerAssemblesTheFileAsTheWindowDoes) {
    const std::string file = GetParam();
    // The name typed on the caret line, as a student types it: Ctrl+L lower-cases it and adds
    // .qsm.
    std::string typed = file.substr(0, file.size() - 4);
    for (char &c : typed)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    strcpy(editors[0].lines[0].text, typed.c_str());
    editors[0].cursorLine = 0;
    load_source_file();
    generate_string(&editors[0]);
    init_cpu(&cpu);
    int32_t size = completePass(editors[0].joinedText, &cpu, 1);

    std::string json = runner_output("--json --max-steps 0 --mem 0:0x800 " + file);
    // The runner's warnings about wrapped lines are the load's news, which the window tells on
    // its message line: they stand beside the assembler's, in line order, and are compared
    // with the lines the load message names.
    const std::regex wrappedWarning(
        R"(,?\{"line":([0-9]+),"severity":"warning","text":"longer than 35 columns, continued as line [0-9]+"\})");
    std::string wrappedLines;
    for (std::sregex_iterator it(json.begin(), json.end(), wrappedWarning), end; it != end; ++it)
        wrappedLines += (wrappedLines.empty() ? "" : ", ") + (*it)[1].str();
    json = std::regex_replace(json, wrappedWarning, "");
    json = std::regex_replace(json, std::regex(R"("diagnostics":\[,)"), "\"diagnostics\":[");
    if (!wrappedLines.empty()) {
        EXPECT_NE(std::string(messageLine).find("wrapped onto the next line: line"),
                  std::string::npos)
            << messageLine;
        EXPECT_NE(std::string(messageLine).find(wrappedLines), std::string::npos)
            << messageLine << " names not " << wrappedLines;
    }
    std::string diagnostics = "\"diagnostics\":[";
    for (int32_t i = 0; i < asmDiagnosticCount; i++) {
        const AsmDiagnostic &d = asmDiagnostics[i];
        const char *text = strncmp(d.text, "Error: ", 7) == 0 ? d.text + 7 : d.text;
        diagnostics += std::string(i ? "," : "") +
                       "{\"line\":" + std::to_string(file_line(file, d.line)) + ",\"severity\":\"" +
                       (d.isError ? "error" : "warning") + "\",\"text\":\"" + text + "\"}";
    }
    diagnostics += "]";
    EXPECT_NE(json.find(diagnostics), std::string::npos) << json << "\nhas not\n" << diagnostics;
    if (size != 1) {
        ASSERT_GT(size, 0);
        std::string bytes = "\"memory\":[{\"start\":0,\"bytes\":[";
        for (int i = 0; i < 0x800; i++)
            bytes += (i ? "," : "") + std::to_string(cpu.memory[i]);
        EXPECT_NE(json.find(bytes + "]}]"), std::string::npos) << json;
        EXPECT_NE(json.find("\"stopped\":\"limit\""), std::string::npos) << json;
    } else {
        EXPECT_NE(json.find("\"stopped\":\"assembly\""), std::string::npos) << json;
    }
}

// A line cut by the editor's width, lines that fit, warnings, CR LF ends, lower case.
INSTANTIATE_TEST_SUITE_P(Runner, WindowLoad,
                         testing::Values("class/18_long_line.qsm", "class/01_up.qsm",
                                         "class/15_warning_right.qsm", "class/19_lower_case.qsm",
                                         "long_lines.qsm"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             std::string name = fs::path(info.param).stem().string();
                             for (char &c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return "File" + name;
                         });

} // namespace
