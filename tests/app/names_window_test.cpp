// Files under the names students choose, in the real window through the real event handling:
// a name typed for Ctrl+L is no unsaved work, so loading by name over unchanged text writes no
// file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/window_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::vector<std::string> codeLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < editors[0].lineCount; i++)
        lines.push_back(editors[0].lines[i].text);
    return lines;
}

class NamesTest : public orlet_test::WindowTest {
  public:
    // A key as a keyboard sends it: key down, the text it types (if any), key up; then a frame.
    void press(SDL_Keycode code, uint16_t modifiers = KMOD_NONE, const char *text = nullptr) {
        pushKey(code, modifiers);
        if (text != nullptr) pushText(text);
        SDL_Event up{};
        up.type = SDL_KEYUP;
        up.key.windowID = SDL_GetWindowID(window);
        up.key.state = SDL_RELEASED;
        up.key.keysym.sym = code;
        up.key.keysym.scancode = SDL_GetScancodeFromKey(code);
        up.key.keysym.mod = modifiers;
        ASSERT_EQ(SDL_PushEvent(&up), 1) << SDL_GetError();
        runFrames(1);
    }
    // Each character of word typed with its own key (letters lower case, as unshifted keys).
    void typeWord(const std::string &word) {
        for (char c : word) {
            const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const char text[2] = {lower, 0};
            press(static_cast<SDL_Keycode>(lower), KMOD_NONE, text);
        }
    }
    void ctrl(SDL_Keycode code, uint16_t more = KMOD_NONE) {
        press(code, static_cast<uint16_t>(KMOD_LCTRL | more));
    }
    void caretTo(int line, int column) { move_cursor(&editors[0], line, column, false, renderer); }

    // Every .qsm file of the working folder, sorted.
    std::vector<std::string> sources() {
        std::vector<std::string> names;
        for (const auto &entry : fs::recursive_directory_iterator(workDir))
            if (entry.path().extension() == ".qsm")
                names.push_back(fs::relative(entry.path(), workDir).string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// --- The name line is no unsaved work ----------------------------------------------------------

struct NameLineCase {
    const char *name;
    // Brings the editor from the loaded "HLT" (caret at its start) to where the name is typed.
    std::function<void(NamesTest *)> before;
    bool savesFirst;
};

class NameLine : public NamesTest, public testing::WithParamInterface<NameLineCase> {};

TEST_P(NameLine, SavesFirstOnlyWhenTheWorkChanged) {
    const NameLineCase &c = GetParam();
    writeFile(workDir / "start.qsm", "HLT\n");
    writeFile(workDir / "other.qsm", "NOP\n");
    fs::create_directory(workDir / "examples");
    writeFile(workDir / "examples/draw.qsm", "; DRAW\n");
    typeWord("start");
    ctrl(SDLK_l);
    ASSERT_EQ(codeLines(), (std::vector<std::string>{"HLT"}));
    const std::vector<std::string> before = sources();
    c.before(this);
    ctrl(SDLK_l);
    EXPECT_NE(codeLines()[0], "HLT") << "the named file was loaded";
    std::vector<std::string> saved;
    for (const std::string &name : sources())
        if (std::find(before.begin(), before.end(), name) == before.end()) saved.push_back(name);
    if (!c.savesFirst) {
        EXPECT_TRUE(saved.empty()) << "saved " << saved[0] << ": " << readFile(workDir / saved[0]);
        EXPECT_EQ(std::string(messageLine).find("first"), std::string::npos) << messageLine;
    } else {
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_NE(std::string(messageLine).find("Saved " + saved[0] + " first."), std::string::npos)
            << messageLine;
    }
}

INSTANTIATE_TEST_SUITE_P(Loads, NameLine,
                         testing::Values(NameLineCase{"OnANewLineAfterTheLast",
                                                      [](NamesTest *t) {
                                                          t->press(SDLK_END);
                                                          t->press(SDLK_RETURN);
                                                          t->typeWord("other");
                                                      },
                                                      false},
                                         NameLineCase{"OnANewFirstLine",
                                                      [](NamesTest *t) {
                                                          t->press(SDLK_HOME);
                                                          t->press(SDLK_RETURN);
                                                          t->press(SDLK_UP);
                                                          t->typeWord("other");
                                                      },
                                                      false},
                                         NameLineCase{"OfAnExample",
                                                      [](NamesTest *t) {
                                                          t->press(SDLK_END);
                                                          t->press(SDLK_RETURN);
                                                          t->typeWord("examples/draw");
                                                      },
                                                      false},
                                         NameLineCase{"AfterAChangeElsewhere",
                                                      [](NamesTest *t) {
                                                          t->press(SDLK_END);
                                                          t->typeWord(" ; mine");
                                                          t->press(SDLK_RETURN);
                                                          t->typeWord("other");
                                                      },
                                                      true},
                                         NameLineCase{"TypedIntoALineOfTheWork",
                                                      [](NamesTest *t) {
                                                          t->press(SDLK_HOME);
                                                          t->typeWord("other ");
                                                      },
                                                      true}),
                         [](const testing::TestParamInfo<NameLineCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(NamesTest, AFreshEditorLoadsByNameWithoutSavingTheName) {
    writeFile(workDir / "prog.qsm", "INC R1\n");
    typeWord("prog");
    ctrl(SDLK_l);
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"INC R1"}));
    EXPECT_EQ(sources(), (std::vector<std::string>{"prog.qsm"}));
    EXPECT_STREQ(messageLine, "Loaded prog.qsm: 1 line");
}

// --- The window title ------------------------------------------------------------------------

TEST_F(NamesTest, TitleNamesTheFileAndMarksUnsavedText) {
    const std::string dash = " - ";
    writeFile(workDir / "prog.qsm", "HLT\n");
    fs::create_directory(workDir / "examples");
    writeFile(workDir / "examples/draw.qsm", "NOP\n");
    const fs::path elsewhere = workDir / "elsewhere";
    fs::create_directory(elsewhere);
    writeFile(elsewhere / "Given.qsm", "INC R1\n");
    auto title = [] { return std::string(SDL_GetWindowTitle(window)); };

    runFrames(1);
    EXPECT_EQ(title(), "Orlet simulator");
    typeWord("inc r2");
    EXPECT_EQ(title(), "Orlet simulator *");
    ctrl(SDLK_s);
    ASSERT_EQ(std::string(messageLine).rfind("Saved orlet", 0), 0u) << messageLine;
    std::string saved = std::string(messageLine).substr(6);
    for (char &c : saved)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(title(), "Orlet simulator" + dash + saved) << "the timestamped name after Ctrl+S";
    press(SDLK_END);
    press(SDLK_RETURN);
    typeWord("prog");
    EXPECT_EQ(title(), "Orlet simulator" + dash + saved + " *");
    ctrl(SDLK_l);
    EXPECT_EQ(title(), "Orlet simulator" + dash + "PROG.QSM");
    press(SDLK_END);
    press(SDLK_RETURN);
    typeWord("examples/draw");
    ctrl(SDLK_l);
    EXPECT_EQ(title(), "Orlet simulator" + dash + "EXAMPLES/DRAW.QSM");
    press(SDLK_END);
    typeWord("x");
    EXPECT_EQ(title(), "Orlet simulator" + dash + "EXAMPLES/DRAW.QSM *");
    ctrl(SDLK_z);
    EXPECT_EQ(title(), "Orlet simulator" + dash + "EXAMPLES/DRAW.QSM") << "undone: saved again";

    // A file dropped on the window is named by its last part.
    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    drop.drop.file = SDL_strdup((elsewhere / "Given.qsm").c_str());
    drop.drop.windowID = SDL_GetWindowID(window);
    ASSERT_EQ(SDL_PushEvent(&drop), 1) << SDL_GetError();
    runFrames(1);
    EXPECT_EQ(title(), "Orlet simulator" + dash + "GIVEN.QSM");
}

} // namespace
