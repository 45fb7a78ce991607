// Files under the names students choose, in the real window through the real event handling:
// a name typed for Ctrl+L is no unsaved work, so loading by name over unchanged text writes no
// file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/prompt.h"
#include "tests/support/tempdir.h"
#include "tests/support/window_fixture.h"

namespace {

namespace fs = std::filesystem;
using orlet_test::readFile;
using orlet_test::writeFile;

// Copies the text of the first editor line by line, so a test can compare the whole program at
// once. An extra or missing line then fails the comparison just as a wrong one does.
std::vector<std::string> codeLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < editors[0].lineCount; i++)
        lines.push_back(editors[0].lines[i].text);
    return lines;
}

// Base of the tests below: it turns keys into queued events and reads the results back from the
// editor, the message line and the working folder.
class NamesTest : public orlet_test::WindowTest {
  public:
    // A key as a keyboard sends it (key down, the text it types if any, key up), then a frame.
    void press(SDL_Keycode code, uint16_t modifiers = KMOD_NONE, const char *text = nullptr) {
        // The stroke is only queued here; the frame that follows handles it. Without that frame, a
        // check made right after press() would still see the state from before the key.
        pushKeyStroke(code, modifiers, text);
        runFrames(1);
    }
    // Each character of word typed with its own key (letters lower case, as unshifted keys).
    void typeWord(const std::string &word) {
        for (char c : word) {
            // For these characters the SDL key code equals the ASCII code, so one value serves as
            // both key and text. The cast to unsigned char keeps tolower defined for negative
            // chars. Capitals in word are lowered too: "Sum.QSM" is sent as sum.qsm.
            const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const char text[2] = {lower, 0};
            press(static_cast<SDL_Keycode>(lower), KMOD_NONE, text);
        }
    }
    void ctrl(SDL_Keycode code, uint16_t more = KMOD_NONE) {
        // No text goes with the key, so a shortcut does not also type its letter. The cast is
        // needed because | widens its operands to more than 16 bits.
        press(code, static_cast<uint16_t>(KMOD_LCTRL | more));
    }
    void caretTo(int line, int column) { move_cursor(&editors[0], line, column, false, renderer); }

    // Every .qsm file of the working folder and below, sorted.
    std::vector<std::string> sources() {
        // Paths are relative to the working folder, so a file in a subfolder reads
        // "examples/draw.qsm". Folders named like sources are left out, and the extension is
        // compared with its case, so "Mixed.QSM" would not be counted.
        std::vector<std::string> names;
        for (const auto &entry : fs::recursive_directory_iterator(workDir))
            if (entry.is_regular_file() && entry.path().extension() == ".qsm")
                names.push_back(fs::relative(entry.path(), workDir).string());
        // Directory iteration has no fixed order; sorting lets the result be compared with a
        // literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// --- The name line is no unsaved work ----------------------------------------------------------

struct NameLineCase {
    // Becomes the last part of the test's name, so it has to be unique and made of characters
    // GoogleTest accepts in a name.
    const char *name;
    // Brings the editor from the loaded "HLT" (caret at its start) to where the name is typed.
    std::function<void(NamesTest *)> before;
    // Whether Ctrl+L has to write the old text to a file of its own before it loads the named one.
    bool savesFirst;
};

// Joins the key helpers to the case parameter; the cases call the helpers through the NamesTest
// pointer they are given.
class NameLine : public NamesTest, public testing::WithParamInterface<NameLineCase> {};

// Loads "HLT" by name, lets the case type a second name in its own way, loads again, and compares
// the folder before and after to see whether the old text was saved.
TEST_P(NameLine, SavesFirstOnlyWhenTheWorkChanged) {
    const NameLineCase &c = GetParam();
    writeFile(workDir / "start.qsm", "HLT\n");
    writeFile(workDir / "other.qsm", "NOP\n");
    fs::create_directory(workDir / "examples");
    writeFile(workDir / "examples/draw.qsm", "; DRAW\n");
    typeWord("start");
    ctrl(SDLK_l);
    ASSERT_EQ(codeLines(), (std::vector<std::string>{"HLT"}));
    // Taken after the first load and before the case types anything, so a name that is new later
    // can only come from the case's keys or the second load.
    const std::vector<std::string> before = sources();
    c.before(this);
    ctrl(SDLK_l);
    // Shows that the second load took place; without it a case that expects no saved file would
    // also pass if Ctrl+L did nothing.
    EXPECT_NE(codeLines()[0], "HLT") << "the named file was loaded";
    std::vector<std::string> saved;
    for (const std::string &name : sources())
        if (std::find(before.begin(), before.end(), name) == before.end()) saved.push_back(name);
    if (!c.savesFirst) {
        // The streamed part is evaluated only when the expectation fails, that is when saved has
        // an entry, so saved[0] is not read from an empty vector.
        EXPECT_TRUE(saved.empty()) << "saved " << saved[0] << ": " << readFile(workDir / saved[0]);
        EXPECT_EQ(std::string(messageLine).find("first"), std::string::npos) << messageLine;
    } else {
        ASSERT_EQ(saved.size(), 1u);
        // The name in the message has to be that of the file found in the folder, so the user is
        // told where the old text went.
        EXPECT_NE(std::string(messageLine).find("Saved " + saved[0] + " first."), std::string::npos)
            << messageLine;
    }
}

// The first three cases put the name on a line of its own and leave HLT as loaded, so nothing is
// saved. In the fourth the HLT line itself has gained a comment. In the last the name goes in
// front of HLT on the same line, giving "OTHER HLT": its first word still names the file, but a
// line of the work has changed.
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
                                                          // Return at the start of the line pushes HLT down to
                                                          // the second line; Up then goes back to the empty
                                                          // first line, where the name is typed.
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

// Here the name is the whole text of an editor that has loaded nothing yet. The folder still
// holding prog.qsm alone shows that the word "prog" was not saved as a program.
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
    // Asks SDL for the title at each call, so each check sees what the latest frame set.
    auto title = [] { return std::string(SDL_GetWindowTitle(window)); };

    // No key has been pressed yet, so this frame has to be run by hand before the title is read.
    runFrames(1);
    EXPECT_EQ(title(), "Orlet simulator");
    typeWord("inc r2");
    EXPECT_EQ(title(), "Orlet simulator *");
    ctrl(SDLK_s);
    // rfind with position 0 tests for a prefix. This is an ASSERT because the next line cuts the
    // file name out of the message and relies on its form.
    ASSERT_EQ(std::string(messageLine).rfind("Saved orlet", 0), 0u) << messageLine;
    // Drops the six characters of "Saved ". The title shows names in capitals, so the rest is
    // raised before it is compared.
    std::string saved = std::string(messageLine).substr(6);
    for (char &c : saved)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(title(), "Orlet simulator" + dash + saved) << "the timestamped name after Ctrl+S";
    press(SDLK_END);
    press(SDLK_RETURN);
    typeWord("prog");
    // The title marks any difference in the text, a typed name included, although the load that
    // follows does not count that name as work to save.
    EXPECT_EQ(title(), "Orlet simulator" + dash + saved + " *");
    ctrl(SDLK_l);
    EXPECT_EQ(title(), "Orlet simulator" + dash + "PROG.QSM");
    press(SDLK_END);
    press(SDLK_RETURN);
    typeWord("examples/draw");
    ctrl(SDLK_l);
    // A name typed with its folder keeps the folder in the title, unlike the dropped file further
    // down, which shows just GIVEN.QSM.
    EXPECT_EQ(title(), "Orlet simulator" + dash + "EXAMPLES/DRAW.QSM");
    press(SDLK_END);
    typeWord("x");
    EXPECT_EQ(title(), "Orlet simulator" + dash + "EXAMPLES/DRAW.QSM *");
    ctrl(SDLK_z);
    // The mark follows the text and not the number of edits: undoing the x brings back the text as
    // loaded, and the star goes.
    EXPECT_EQ(title(), "Orlet simulator" + dash + "EXAMPLES/DRAW.QSM") << "undone: saved again";

    // A file dropped on the window is named by its last part.
    pushDrop((elsewhere / "Given.qsm").string());
    runFrames(1);
    EXPECT_EQ(title(), "Orlet simulator" + dash + "GIVEN.QSM");
}

// --- The file list (Ctrl+O) ----------------------------------------------------------------

std::vector<std::string> listedNames() {
    // matching holds indexes into files, in the order of the rows shown, so this gives the names
    // that pass the filter from top to bottom.
    std::vector<std::string> names;
    for (size_t index : fileList.matching)
        names.push_back(fileList.files[index].name);
    return names;
}

// Gives "" when no file is selected, which happens when the filter matches nothing.
std::string selectedName() {
    const ListedFile *file = selected_listed_file(&fileList);
    return file != nullptr ? file->name : "";
}

// "p07.qsm" for 7.
std::string at(int i) {
    // Two digits keep the filter test exact: "p1" finds p10 to p19 and not p01. Works for 0 to 99.
    return (i < 10 ? "p0" : "p") + std::to_string(i) + ".qsm";
}

// Files written at times ten minutes apart, oldest first, so that the list's order is known.
void writeAged(const fs::path &folder,
               const std::vector<std::pair<std::string, std::string>> &files) {
    // Read once, so the gaps between the files are exact. With three files the ages come out as
    // 30, 20 and 10 minutes.
    const auto now = fs::file_time_type::clock::now();
    for (size_t i = 0; i < files.size(); i++) {
        writeFile(folder / files[i].first, files[i].second);
        // Has to come after the write, which itself sets the time to the present.
        fs::last_write_time(folder / files[i].first,
                            now - std::chrono::minutes(10 * (files.size() - i)));
    }
}

// Mixes files the list has to offer with ones it has to leave out: a folder, a device, a dangling
// link, a hidden file, another extension and a file that cannot be read.
TEST_F(NamesTest, ListOffersReadableSourcesNewestFirstThenExamplesThenTheAutosave) {
    writeAged(workDir, {{"old.qsm", "NOP\n"}, {"Mixed.QSM", "INC R1\n"}, {"sum.qsm", "HLT\n"}});
    fs::create_directory(workDir / "folder.qsm");
    fs::create_symlink("/dev/null", workDir / "device.qsm");
    fs::create_symlink("old.qsm", workDir / "link.qsm"); // a link to a file is offered
    fs::create_symlink("missing.qsm", workDir / "dangling.qsm");
    writeFile(workDir / ".hidden.qsm", "NOP\n");
    writeFile(workDir / "notes.txt", "NOP\n");
    // What follows the last dot is Ab12Cd, so this is no .qsm file even though .qsm occurs in its
    // name.
    writeFile(workDir / "sum.qsm.Ab12Cd", "a save's temporary file\n");
    // One of the newest files here, yet expected at the very end: its place in the list does not
    // come from its time.
    writeFile(workDir / AUTOSAVE_FILE, "INC R7\n");
    fs::create_directory(workDir / "examples");
    writeFile(workDir / "examples/zeta.qsm", "NOP\n");
    writeFile(workDir / "examples/alpha.qsm", "NOP\n");
    writeFile(workDir / "locked.qsm", "NOP\n");
    fs::permissions(workDir / "locked.qsm", fs::perms::none);
    // Root can read a file whatever its permissions, so what the list should hold depends on who
    // runs the test. The question is put to the system instead of being assumed.
    const bool rootReadsAll = access((workDir / "locked.qsm").c_str(), R_OK) == 0;
    ctrl(SDLK_o);
    ASSERT_TRUE(fileList.shown);
    std::vector<std::string> expected = {"sum.qsm", "Mixed.QSM", "link.qsm", "old.qsm"};
    // Written just now while the others were dated back by ten minutes or more, so it comes first
    // when it is readable.
    if (rootReadsAll) expected.insert(expected.begin(), "locked.qsm");
    expected.insert(expected.end(), {"examples/alpha.qsm", "examples/zeta.qsm", AUTOSAVE_FILE});
    // link.qsm shows the time of old.qsm, which it leads to: the two go by name then.
    EXPECT_EQ(listedNames(), expected);
    EXPECT_EQ(selectedName(), expected[0]);
    EXPECT_EQ(fileList.files[fileList.matching.back()].kind, ListedKind::Autosave);
    // Four bytes either way: where locked.qsm is readable and takes the first row, it holds NOP
    // and a line feed.
    EXPECT_EQ(fileList.files[fileList.matching[0]].size, 4) << "HLT and its line feed";
}

// With 61 files the rows are sum.qsm at 0, then p00 at 1 up to p59 at 60, so the file at(n) stands
// on row n + 1. The expected names below follow from that.
TEST_F(NamesTest, ListMovesWithKeysAndWheelAndFiltersOnTypedLetters) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 60; i++)
        files.push_back({at(59 - i), "NOP\n"}); // p00 the newest of them
    files.push_back({"sum.qsm", "HLT\n"});      // newest of all
    writeAged(workDir, files);
    ctrl(SDLK_o);
    ASSERT_EQ(fileList.matching.size(), 61u);
    // Taken from the program, so the expected rows hold for whatever number of rows fits the
    // window.
    const int page = file_list_page_rows(&fileList);
    ASSERT_GT(page, 10);
    struct Move {
        SDL_Keycode key;
        std::string selected;
    };
    // Each move starts where the one before it ended. Page Down goes from row 0 to row page, which
    // is at(page - 1); Page Up goes from row 60 to row 60 - page, which is at(59 - page). Up on
    // the first row and Down on the last stay there, with no wrapping round.
    for (const Move &m :
         {Move{SDLK_DOWN, at(0)}, Move{SDLK_DOWN, at(1)}, Move{SDLK_UP, at(0)},
          Move{SDLK_UP, "sum.qsm"}, Move{SDLK_UP, "sum.qsm"}, Move{SDLK_PAGEDOWN, at(page - 1)},
          Move{SDLK_END, at(59)}, Move{SDLK_DOWN, at(59)}, Move{SDLK_PAGEUP, at(59 - page)},
          Move{SDLK_HOME, "sum.qsm"}}) {
        press(m.key);
        EXPECT_EQ(selectedName(), m.selected) << "after key " << SDL_GetKeyName(m.key);
    }
    press(SDLK_END);
    // The last page shows rows 61 - page to 60, so the list scrolls no further than it must and
    // leaves no blank rows at the end.
    EXPECT_EQ(fileList.top, 61 - page) << "the last row is on the last page";

    // The wheel: three rows a notch, down for a notch towards the user.
    press(SDLK_HOME);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = SDL_GetWindowID(window);
    wheel.wheel.y = -1;
    // SDL_PushEvent returns 1 when the event was queued and copies it, so the same variable can be
    // changed and sent again below.
    ASSERT_EQ(SDL_PushEvent(&wheel), 1);
    runFrames(1);
    // Three rows down from row 0 is row 3, which holds p02.
    EXPECT_EQ(selectedName(), at(2));
    wheel.wheel.y = 1;
    ASSERT_EQ(SDL_PushEvent(&wheel), 1);
    runFrames(1);
    EXPECT_EQ(selectedName(), "sum.qsm");

    // Typed letters narrow the list; Backspace widens it again; nothing reaches the editor.
    typeWord("p1");
    EXPECT_EQ(fileList.filter, "p1");
    EXPECT_EQ(listedNames().size(), 10u) << "p10 .. p19";
    // sum.qsm was selected and no longer matches, so the selection moves to the first name that
    // does.
    EXPECT_EQ(selectedName(), at(10));
    typeWord("9");
    EXPECT_EQ(listedNames(), (std::vector<std::string>{at(19)}));
    typeWord("x");
    EXPECT_TRUE(listedNames().empty());
    EXPECT_EQ(selected_listed_file(&fileList), nullptr);
    // Enter with no match leaves the list open, so the user can still correct the filter.
    press(SDLK_RETURN); // nothing to open
    EXPECT_TRUE(fileList.shown);
    press(SDLK_BACKSPACE);
    press(SDLK_BACKSPACE);
    EXPECT_EQ(fileList.filter, "p1");
    typeWord("SUM");
    EXPECT_TRUE(listedNames().empty()) << "p1sum";
    // Removes the five characters of "p1sum" one by one, leaving an empty filter for the next
    // word.
    for (int i = 0; i < 5; i++)
        press(SDLK_BACKSPACE);
    typeWord("SUM");
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"sum.qsm"})) << "either case matches";
    EXPECT_EQ(std::string(editors[0].lines[0].text), "") << "the typing stayed in the list";

    press(SDLK_ESCAPE);
    EXPECT_FALSE(fileList.shown);
    EXPECT_EQ(std::string(editors[0].lines[0].text), "");
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Orlet simulator") << "nothing was opened";
}

// second.qsm is the newer file and so already selected when the list opens; the first Enter needs
// no arrow key.
TEST_F(NamesTest, EnterOpensTheSelectedFileAsCtrlLDoesSavingUnsavedTextFirst) {
    writeAged(workDir, {{"first.qsm", "MOV 1 R1\n"}, {"second.qsm", "MOV 2 R2\nHLT\n"}});
    ctrl(SDLK_o);
    press(SDLK_RETURN);
    EXPECT_FALSE(fileList.shown);
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"MOV 2 R2", "HLT"}));
    EXPECT_STREQ(messageLine, "Loaded second.qsm: 2 lines") << "nothing unsaved, nothing saved";
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Orlet simulator - SECOND.QSM");

    press(SDLK_END);
    typeWord(" ; mine");
    ctrl(SDLK_o);
    // second.qsm is still on the first row, since its changed text has not been written to it; one
    // step down reaches first.qsm.
    press(SDLK_DOWN);
    press(SDLK_KP_ENTER);
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"MOV 1 R1"}));
    const std::string message = messageLine;
    ASSERT_EQ(message.rfind("Saved orlet", 0), 0u) << message;
    // The name stands between "Saved " and " first.": in "Saved a.qsm first." the latter is found
    // at 11, and 11 - 6 = 5 characters give "a.qsm".
    const std::string saved = message.substr(6, message.find(" first.") - 6);
    // The changed text goes into a new file and not over second.qsm, which the user did not ask to
    // replace.
    EXPECT_EQ(readFile(workDir / saved), "MOV 2 R2 ; MINE\nHLT\n\n");
    EXPECT_NE(message.find("Loaded first.qsm: 1 line"), std::string::npos) << message;

    // The load is a step of undo, as Ctrl+L's.
    ctrl(SDLK_z);
    // Undo brings back the text from just before the load, the unsaved comment included, and not
    // the text as it was in the file.
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"MOV 2 R2 ; MINE", "HLT"}));
}

// A file opened from the list normally counts as saved. The autosave file does not: its text has
// to stay marked as unsaved until it is kept under another name.
TEST_F(NamesTest, TheAutosaveFileOpensFromTheListAsUnsavedText) {
    writeFile(workDir / "mine.qsm", "NOP\n");
    writeFile(workDir / AUTOSAVE_FILE, "INC R7\nHLT\n");
    ctrl(SDLK_o);
    press(SDLK_END);
    EXPECT_EQ(selectedName(), AUTOSAVE_FILE);
    press(SDLK_RETURN);
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"INC R7", "HLT"}));
    EXPECT_TRUE(textUnsaved()) << "recovered text is still to be saved";
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Orlet simulator - ORLET-AUTOSAVE.QSM *");
    ctrl(SDLK_k);
    EXPECT_STREQ(promptText(), "") << "the autosave file is no name to save under";
    // Closes the prompt; otherwise the keys that follow would go into it and not into the editor.
    press(SDLK_ESCAPE);

    // Saved nowhere yet: a load by a typed name saves the recovered text first.
    press(SDLK_END, KMOD_LCTRL);
    press(SDLK_RETURN);
    typeWord("mine");
    ctrl(SDLK_l);
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"NOP"}));
    const std::string message = messageLine;
    ASSERT_EQ(message.rfind("Saved orlet", 0), 0u) << message;
    // The typed name alone would not cause a save, but the recovered text does, and the whole
    // editor is then written, the line MINE included.
    EXPECT_EQ(readFile(workDir / message.substr(6, message.find(" first.") - 6)),
              "INC R7\nHLT\nMINE\n");
}

TEST_F(NamesTest, ListIsDrawnOverTheWindowAndAClickSelectsADoubleClickOpens) {
    writeAged(workDir, {{"first.qsm", "MOV 1 R1\n"}, {"second.qsm", "NOP\n"}});
    // Taken before the list opens, to show further down that the sampled point does not have the
    // list's colour anyway.
    const orlet_test::Screen before = readScreen();
    ctrl(SDLK_o);
    const orlet_test::Screen shown = readScreen();
    constexpr uint32_t LIST_BACKGROUND = orlet_test::rgba(18, 22, 34);
    constexpr uint32_t SELECTED_BAR = orlet_test::rgba(50, 70, 120);
    EXPECT_EQ(shown.at(640, 700), LIST_BACKGROUND) << orlet_test::colourName(shown.at(640, 700));
    EXPECT_EQ(shown.at(30, 300), LIST_BACKGROUND) << "the code editor is covered";
    EXPECT_NE(before.at(30, 300), LIST_BACKGROUND);
    // The first row's bar, with glyphs of its name on it.
    EXPECT_EQ(shown.at(1200, 84), SELECTED_BAR) << orlet_test::colourName(shown.at(1200, 84));
    // Counts pixels that differ from the bar in a box of 130 by 12 where the name is drawn. A bar
    // without text would give 0.
    int lit = 0;
    for (int y = 80; y < 92; y++)
        for (int x = 12; x < 12 + 10 * 13; x++)
            if (shown.at(x, y) != SELECTED_BAR) lit++;
    EXPECT_GT(lit, 40) << "no name drawn on the selected row";

    // One click on the second row selects it; the bar moves there.
    pushClick(300, 80 + 16 + 6);
    runFrames(1);
    EXPECT_EQ(selectedName(), "first.qsm");
    EXPECT_TRUE(fileList.shown);
    const orlet_test::Screen moved = readScreen();
    EXPECT_EQ(moved.at(1200, 84), LIST_BACKGROUND);
    EXPECT_EQ(moved.at(1200, 100), SELECTED_BAR);
    // The two rows end at y = 111, so this click hits no file and must leave the selection alone.
    pushClick(300, 400); // below the rows: nothing
    runFrames(1);
    EXPECT_EQ(selectedName(), "first.qsm");

    // A double click opens the row under the pointer.
    pushClick(300, 84);
    // A double click arrives as two clicks, the second with a count of 2. Both are queued before
    // the one frame that handles them.
    pushClick(300, 84, SDL_BUTTON_LEFT, 2);
    runFrames(1);
    EXPECT_FALSE(fileList.shown);
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"NOP"}));
    const orlet_test::Screen after = readScreen();
    EXPECT_NE(after.at(30, 300), LIST_BACKGROUND) << "the window is back";
}

// --- Save under a name (Ctrl+K) -----------------------------------------------------------

// The note under the prompt's text ("" when there is none or no prompt is open).
std::string promptNote() {
    // Takes the last line of the picture and skips its first character, which is not part of the
    // note: "ab\nxNote" gives "Note". That character has to be there: a last line of just one
    // gives "", but substr would throw if the picture ended in the line feed.
    const std::string picture = promptPicture(false);
    const size_t kind = picture.rfind('\n');
    return kind == std::string::npos ? "" : picture.substr(kind + 2);
}

// One name the prompt must turn down: the test's name, the characters typed, and the exact note
// expected in answer.
struct RefusedName {
    const char *name;
    const char *typed;
    const char *note;
};

class RefusedNames : public NamesTest, public testing::WithParamInterface<RefusedName> {};

// The folder is made for each case, though just one of them names it. The text typed first gives
// the editor unsaved work, which has to be still unsaved after the refusal and Escape.
TEST_P(RefusedNames, StayInThePromptWithTheReasonAndWriteNothing) {
    const RefusedName &c = GetParam();
    fs::create_directory(workDir / "folder.qsm");
    typeWord("hlt");
    ctrl(SDLK_k);
    ASSERT_TRUE(promptOpen());
    EXPECT_STREQ(promptText(), "") << "nothing to start from before a save or load";
    // Typed here and not with typeWord, which would lower the capitals. 'F' is sent as the f key
    // with left Shift and the text "F".
    for (const char *t = c.typed; *t != '\0'; t++) {
        const char one[2] = {*t, 0};
        press(static_cast<SDL_Keycode>(*t >= 'A' && *t <= 'Z' ? *t + 32 : *t),
              *t >= 'A' && *t <= 'Z' ? KMOD_LSHIFT : KMOD_NONE, one);
    }
    press(SDLK_RETURN);
    EXPECT_TRUE(promptOpen());
    EXPECT_EQ(promptNote(), c.note);
    // folder.qsm does not show up here because sources() counts regular files and not folders.
    EXPECT_EQ(sources(), (std::vector<std::string>{})) << "a file was written";
    press(SDLK_ESCAPE);
    EXPECT_FALSE(promptOpen());
    EXPECT_TRUE(textUnsaved());
}

// Two spaces count as an empty name and get that note, not the one about spaces. The long name has
// 26 letters and 10 digits, 36 characters, one over the limit. FOLDER is refused because the name
// is lower-cased and given .qsm before it is looked up, which leads to the folder the test made.
INSTANTIATE_TEST_SUITE_P(
    Save, RefusedNames,
    testing::Values(
        RefusedName{"Empty", "  ", "Type a name for the file, then Enter"},
        RefusedName{"Slash", "a/b",
                    "A name holds no / or \\: the file goes into the working folder"},
        RefusedName{"Backslash", "a\\b",
                    "A name holds no / or \\: the file goes into the working folder"},
        RefusedName{"DotDot", "..", "A name cannot start with a dot: the file would be hidden"},
        RefusedName{"LeadingDot", ".hidden",
                    "A name cannot start with a dot: the file would be hidden"},
        RefusedName{"Space", "two words",
                    "A name holds no spaces: Ctrl+L loads a file by the first word of a line"},
        RefusedName{"TooLong", "abcdefghijklmnopqrstuvwxyz0123456789",
                    "A name holds at most 35 characters, as a line of the editor"},
        RefusedName{"Folder", "FOLDER", "folder.qsm is a folder: choose another name"}),
    [](const testing::TestParamInfo<RefusedName> &info) { return std::string(info.param.name); });

// Follows one file through a first save, a save again, a change from outside and a load by name,
// to show when Enter saves at once and when it has to ask.
TEST_F(NamesTest, CtrlKSavesUnderTheNameAndThenAgainUnderTheSameName) {
    typeWord("inc r1");
    ctrl(SDLK_k);
    typeWord("Sum.QSM");
    press(SDLK_RETURN);
    EXPECT_FALSE(promptOpen());
    EXPECT_EQ(sources(), (std::vector<std::string>{"sum.qsm"})) << "lower-cased, .qsm once";
    EXPECT_EQ(readFile(workDir / "sum.qsm"), "INC R1\n\n");
    EXPECT_STREQ(messageLine, "Saved sum.qsm");
    EXPECT_FALSE(textUnsaved());
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Orlet simulator - SUM.QSM");

    // From then on Ctrl+K starts from that name, and Enter saves it again without a question.
    press(SDLK_END);
    typeWord(" ; more");
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Orlet simulator - SUM.QSM *");
    ctrl(SDLK_k);
    // The prompt offers the name in capitals and without .qsm; saving adds the extension again.
    EXPECT_STREQ(promptText(), "SUM");
    press(SDLK_RETURN);
    EXPECT_FALSE(promptOpen());
    EXPECT_EQ(readFile(workDir / "sum.qsm"), "INC R1 ; MORE\n\n");
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Orlet simulator - SUM.QSM");
    EXPECT_EQ(sources(), (std::vector<std::string>{"sum.qsm"})) << "no stray file";

    // Changed by another program since: asked about like any other file.
    writeFile(workDir / "sum.qsm", "; THE TEACHER'S\n");
    typeWord("x");
    ctrl(SDLK_k);
    press(SDLK_RETURN);
    EXPECT_TRUE(promptOpen());
    EXPECT_EQ(promptNote(), "sum.qsm exists: Enter again replaces it, Escape keeps it");
    press(SDLK_ESCAPE);
    // Escape after the question leaves the other program's text as it was.
    EXPECT_EQ(readFile(workDir / "sum.qsm"), "; THE TEACHER'S\n");

    // A file loaded by name is saved again under it the same way.
    writeFile(workDir / "prog.qsm", "NOP\n");
    press(SDLK_END);
    press(SDLK_RETURN);
    typeWord("prog");
    // The x typed above is still unsaved, so this load saves the old text first. That is why the
    // loaded line is checked here and not the list of files.
    ctrl(SDLK_l);
    ASSERT_EQ(codeLines()[0], "NOP") << messageLine;
    press(SDLK_END);
    typeWord(" ; mine");
    ctrl(SDLK_k);
    // A load sets the name that Ctrl+K starts from, just as a save does.
    EXPECT_STREQ(promptText(), "PROG");
    press(SDLK_KP_ENTER);
    EXPECT_FALSE(promptOpen());
    EXPECT_EQ(readFile(workDir / "prog.qsm"), "NOP ; MINE\n\n");
}

// The first Enter asks and the second replaces, but the two have to follow each other with the
// name unchanged in between.
TEST_F(NamesTest, AnExistingFileIsReplacedOnlyAfterASecondEnter) {
    writeFile(workDir / "other.qsm", "; NOT MINE\n");
    typeWord("hlt");
    ctrl(SDLK_k);
    typeWord("other");
    press(SDLK_RETURN);
    EXPECT_TRUE(promptOpen());
    EXPECT_EQ(promptNote(), "other.qsm exists: Enter again replaces it, Escape keeps it");
    EXPECT_EQ(readFile(workDir / "other.qsm"), "; NOT MINE\n");

    // An edit of the name asks anew, even back to the same name.
    press(SDLK_BACKSPACE, KMOD_NONE, nullptr);
    typeWord("r");
    EXPECT_EQ(promptNote(), "") << "the edit cleared the note";
    press(SDLK_RETURN);
    EXPECT_TRUE(promptOpen()) << "asked again";
    EXPECT_EQ(readFile(workDir / "other.qsm"), "; NOT MINE\n");
    press(SDLK_RETURN);
    EXPECT_FALSE(promptOpen());
    EXPECT_EQ(readFile(workDir / "other.qsm"), "HLT\n\n");
    EXPECT_STREQ(messageLine, "Saved other.qsm");

    // Escape saves nothing.
    typeWord("x");
    ctrl(SDLK_k);
    typeWord("unsaved");
    press(SDLK_ESCAPE);
    EXPECT_FALSE(fs::exists(workDir / "unsaved.qsm"));
    EXPECT_TRUE(textUnsaved());
}

TEST_F(NamesTest, ASaveUnderANameThatFailsSaysWhyAndLeavesNoFile) {
    const fs::path gone = workDir / "gone";
    fs::create_directory(gone);
    // The process stands in a folder that is then removed. A file cannot be created there, even by
    // root, so the save fails for any user running the test.
    fs::current_path(gone);
    fs::remove(gone);
    typeWord("hlt");
    ctrl(SDLK_k);
    typeWord("lost");
    // Captures just the frame that saves, so the comparison below sees the error line of this one
    // save.
    testing::internal::CaptureStderr();
    press(SDLK_RETURN);
    const std::string err = testing::internal::GetCapturedStderr();
    // Goes back to a folder that exists before any check is made, so a failed check cannot leave
    // the process in the removed one.
    fs::current_path(workDir);
    EXPECT_FALSE(promptOpen());
    EXPECT_STREQ(messageLine, "Cannot save lost.qsm: No such file or directory");
    EXPECT_EQ(messageKind, MessageKind::Error);
    EXPECT_EQ(err, "Error saving file: No such file or directory\n");
    // A failed save must not count as one: the text stays unsaved and the title does not take the
    // name lost.qsm.
    EXPECT_TRUE(textUnsaved());
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Orlet simulator *");
}

} // namespace
