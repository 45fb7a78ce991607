// The line editor, its panes and the memory dump text.
//
// Everything draws through a software renderer over a 1280 x 720 surface, so no display is
// needed. Glyph atlases are built here: one whose printable glyphs (space excepted) are solid
// white squares, so that drawn text can be seen in pixels, and one with no textures at all.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "machine/core.h"
#include "machine/memory.h"
#include "text/hexdump.h"
#include "ui/font.h"
#include "ui/texteditor.h"

namespace {

constexpr int WINDOW_W = 1280;
constexpr int WINDOW_H = 720;
// Sixteen bytes make a row, so 0x1FFFE rows cover 0x1FFFE0 bytes, which the tests check against
// MEMORY_SIZE. The last row starts at 0x1FFFD0. The memory view is made with 0x20000 lines, two
// more than this, which leaves room for the empty line that a load marks after its text.
constexpr int DUMP_LINES = 0x1FFFE; // dump lines of the whole memory

// The channels are int rather than uint8_t so that near() can subtract two of them and get a
// negative difference.
struct Rgb {
    int r, g, b;
};

// A software renderer over a window-sized surface, blending like the real window.
class Canvas {
  public:
    Canvas() {
        // The packed RGBA8888 layout matches the format that pixel() asks for, so a value read
        // back is the value that was stored.
        surface =
            SDL_CreateRGBSurfaceWithFormat(0, WINDOW_W, WINDOW_H, 32, SDL_PIXELFORMAT_RGBA8888);
        renderer = SDL_CreateSoftwareRenderer(surface);
        // Without blend mode a half-transparent rectangle filled through this renderer would
        // replace the pixels below it, and the colours expected for the caret over black and over
        // white would not come out.
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    }
    ~Canvas() {
        // The renderer goes first because it draws into the surface, which it does not own; the
        // surface has to outlive it and be freed separately.
        SDL_DestroyRenderer(renderer);
        SDL_FreeSurface(surface);
    }
    // A copy would hold the same two raw pointers and free them a second time.
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;

    void clear() {
        // Drawing into a pane may leave its texture as the target, so the window is selected
        // before it is wiped. The grey is the same as WINDOW, which is how the tests recognise
        // pixels that no pane has touched.
        SDL_SetRenderTarget(renderer, nullptr);
        SDL_SetRenderDrawColor(renderer, 32, 32, 32, 255);
        SDL_RenderClear(renderer);
    }
    // The pixel at (x, y) of the current render target.
    Rgb pixel(int x, int y) {
        SDL_Rect one{x, y, 1, 1};
        uint32_t value = 0;
        // The result lands in one 32-bit value, hence the pitch of 4. In RGBA8888 red is the top
        // byte, then green, then blue; 0x00408000, for example, gives (0, 64, 128). The alpha in
        // the lowest byte is dropped.
        SDL_RenderReadPixels(renderer, &one, SDL_PIXELFORMAT_RGBA8888, &value, 4);
        return Rgb{static_cast<int>(value >> 24), static_cast<int>((value >> 16) & 0xFF),
                   static_cast<int>((value >> 8) & 0xFF)};
    }
    // The pixel at (x, y) of a texture that is a render target; the window is the target again
    // afterwards.
    Rgb texturePixel(SDL_Texture *texture, int x, int y) {
        SDL_SetRenderTarget(renderer, texture);
        Rgb value = pixel(x, y);
        // Later calls to pixel() read whatever the current target is, so leaving the texture
        // selected would make them sample the pane's texture instead of the window.
        SDL_SetRenderTarget(renderer, nullptr);
        return value;
    }

    SDL_Surface *surface = nullptr;
    SDL_Renderer *renderer = nullptr;
};

// An atlas of the given size: solid white squares for the printable bytes except the space
// when white is set, no textures at all otherwise.
GlyphAtlas makeAtlas(SDL_Renderer *renderer, uint8_t size, bool white) {
    GlyphAtlas atlas;
    // Entries that the loop below does not fill stay null, and a null texture is how an atlas says
    // that it has no glyph for a byte. The space (32) stays null this way even in the white atlas.
    std::memset(&atlas, 0, sizeof atlas);
    atlas.size = size;
    atlas.color = SDL_Color{255, 255, 255, 255};
    if (white) {
        for (int v = 33; v < 127; ++v) {
            atlas.surfaces[v] =
                SDL_CreateRGBSurfaceWithFormat(0, size, size, 32, SDL_PIXELFORMAT_RGBA8888);
            SDL_FillRect(atlas.surfaces[v], nullptr, 0xFFFFFFFF);
            // The surface is kept next to the texture made from it: composeOnSurface() accepts an
            // atlas only when the glyphs that have a texture have their surface too.
            atlas.textures[v] = SDL_CreateTextureFromSurface(renderer, atlas.surfaces[v]);
        }
    }
    return atlas;
}

// Frees what makeAtlas() created, skipping null entries. It must run while the renderer still
// exists, because the textures belong to it. Entry 0 is left out, as makeAtlas() does not fill it.
// A shallow copy of an atlas must not be passed here as well, or the shared glyphs would be freed
// twice.
void freeAtlas(GlyphAtlas *atlas) {
    for (int v = 1; v < 256; ++v) {
        if (atlas->textures[v] != nullptr) SDL_DestroyTexture(atlas->textures[v]);
        if (atlas->surfaces[v] != nullptr) SDL_FreeSurface(atlas->surfaces[v]);
    }
}

std::string line(const Editor &editor, int i) {
    return editor.lines[i].text;
}

// Walks the whole capacity, not just lineCount lines, so the count includes the marked empty line
// after the content and would show lines left in use by an earlier, longer text.
int linesInUse(const Editor &editor) {
    int count = 0;
    for (int i = 0; i < editor.maxLines; ++i)
        count += editor.lines[i].inUse != 0;
    return count;
}

// Rebuilds joinedText from the lines and returns a copy of it, so the result stays valid when the
// editor is edited or joined again. Each line in use ends in a line feed, and the marked empty
// line adds one more: a loaded "AB\nCD\n" comes back as "AB\nCD\n\n".
std::string joined(Editor *editor) {
    generate_string(editor);
    return editor->joinedText;
}

// Editors with the code editor's and the memory view's set-up, or smaller ones for edits.
class EditorTest : public ::testing::Test {
  protected:
    // The canvas is a member and therefore already built here, which matters because the white
    // atlases need its renderer for their textures.
    void SetUp() override {
        code = makeAtlas(canvas.renderer, 12, true);
        dump = makeAtlas(canvas.renderer, 8, true);
        blank12 = makeAtlas(canvas.renderer, 12, false);
        blank8 = makeAtlas(canvas.renderer, 8, false);
    }
    // Editors go before the atlases they draw with, and both go before the canvas, whose
    // destructor runs after TearDown and takes the renderer with it. The two blank atlases own no
    // textures or surfaces, so there is nothing to free for them.
    void TearDown() override {
        for (Editor *editor : made) {
            destroy_editor(editor);
            delete editor;
        }
        freeAtlas(&code);
        freeAtlas(&dump);
    }
    // The arguments after the atlas are x, y, characters in a line, line capacity, visible rows
    // and the read-only flag. The expected numbers in the tests follow from these: 35 characters
    // fill a line, and 100 lines scroll no further than 100 - 48 = 52.
    Editor *codeEditor(GlyphAtlas *atlas = nullptr) {
        return make(atlas ? atlas : &code, 10, 80, 35, 1000, 48, 0);
    }
    // The width of 59 is exactly the length of a dump line without its line feed, so a dump row
    // fills one editor line and does not run on into the next.
    Editor *memoryView(GlyphAtlas *atlas = nullptr) {
        return make(atlas ? atlas : &dump, 738, 80, 59, 0x20000, 70, 1);
    }
    Editor *make(GlyphAtlas *atlas, int x, int y, int width, int maxLines, int visible,
                 uint8_t readOnly) {
        auto *editor = new Editor{};
        init_editor(editor, atlas, x, y, canvas.renderer, width, maxLines, visible, readOnly);
        // Registering the editor hands it to TearDown, which destroys it. Tests use the returned
        // pointer but must not delete it.
        made.push_back(editor);
        return editor;
    }
    // Loads lines "L0", "L1", ... so that the editor holds count lines.
    void loadNumbered(Editor *editor, int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "L" + std::to_string(i) + "\n";
        fill_editor_from_string(editor, text.c_str(), 0, true, canvas.renderer);
        // An ASSERT inside a helper returns from the helper alone; the test that called it goes
        // on, with the failure recorded.
        ASSERT_EQ(editor->lineCount, count);
    }
    void type(Editor *editor, const std::string &text) {
        for (char c : text)
            insert_character(editor, c, canvas.renderer);
    }

    Canvas canvas;
    GlyphAtlas code{}, dump{}, blank12{}, blank8{};
    std::vector<Editor *> made;
};

// --- The dump text --------------------------------------------------------------------------

TEST(HexdumpTest, SixteenBytesMakeOneFullDumpLine) {
    // The 59 characters are 7 address digits, 3 spaces, 8 bytes of 3 characters each, 1 extra
    // space in the middle and another 8 bytes of 3: 7 + 3 + 24 + 1 + 24 = 59. The line feed makes
    // 60, the stride the full dump test relies on.
    uint8_t data[16];
    for (int i = 0; i < 16; ++i)
        data[i] = static_cast<uint8_t>(i);
    char *text = hexdump_to_string(data, 0, 16);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "0000000   00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f \n");
    EXPECT_EQ(std::strchr(text, '\n') - text, 59) << "a dump line has 59 characters";
    // The text comes from the C heap and belongs to the caller, so it is released with free, not
    // delete.
    std::free(text);
}

// A row cut short is padded to the full 59 characters, so rows stay the same length whatever the
// range. The bytes start at 0xF0 and wrap after 0xFF: byte 15 is ff, byte 16 is 00 and byte 32 is
// 10. The addresses are offsets into the memory, not into the range: a dump from 16 begins with
// 0000010.
TEST(HexdumpTest, RangesEndingInsideARowFillItWithBlanks) {
    struct Case {
        uint32_t start, end;
        const char *expected;
    };
    uint8_t data[48];
    for (int i = 0; i < 48; ++i)
        data[i] = static_cast<uint8_t>(0xF0 + i);
    const Case cases[] = {
        {0, 20,
         "0000000   f0 f1 f2 f3 f4 f5 f6 f7  f8 f9 fa fb fc fd fe ff \n"
         "0000010   00 01 02 03                                      \n"},
        {16, 17, "0000010   00                                               \n"},
        {32, 41, "0000020   10 11 12 13 14 15 16 17  18                      \n"},
    };
    for (const Case &c : cases) {
        char *text = hexdump_to_string(data, c.start, c.end);
        ASSERT_NE(text, nullptr) << c.start << ".." << c.end;
        EXPECT_STREQ(text, c.expected) << c.start << ".." << c.end;
        std::free(text);
    }
}

// Both an empty range (start equal to end) and a reversed one yield null rather than an empty
// string. Callers have to expect that; fill_editor_from_string() refuses a null text.
TEST(HexdumpTest, EmptyRangeGivesNoText) {
    uint8_t data[16] = {};
    EXPECT_EQ(hexdump_to_string(data, 16, 16), nullptr);
    EXPECT_EQ(hexdump_to_string(data, 32, 16), nullptr);
}

TEST(HexdumpTest, FullDumpEndsWithTheLastRowOfMemory) {
    std::vector<uint8_t> memory(MEMORY_SIZE);
    for (uint32_t i = 0; i < MEMORY_SIZE; ++i)
        memory[i] = static_cast<uint8_t>(i * 7);
    char *text = hexdump_to_string(memory.data(), 0, MEMORY_SIZE);
    ASSERT_NE(text, nullptr);
    // This exact length proves that each row has 60 characters on average and that none is missing
    // or extra, which lets the next line find the last row by multiplication.
    ASSERT_EQ(std::strlen(text), size_t{DUMP_LINES} * 60);
    std::string last(text + size_t{DUMP_LINES - 1} * 60, 60);
    std::string expected = "01fffd0   ";
    for (uint32_t i = 0; i < 16; ++i) {
        // Two hex digits, a space and the terminating zero fill the four bytes exactly.
        char piece[4];
        std::snprintf(piece, sizeof piece, "%02x ", memory[0x1FFFD0 + i]);
        expected += piece;
        // The second space after the eighth byte separates the two halves of the row.
        if (i == 7) expected += ' ';
    }
    EXPECT_EQ(last, expected + "\n");
    std::free(text);
}

// --- Set-up and drawing geometry ------------------------------------------------------------

TEST_F(EditorTest, NewEditorsHoldTwoEmptyLinesAndThePaneGeometry) {
    struct Case {
        Editor *editor;
        SDL_Rect screen, highlight, caret;
    };
    const Case cases[] = {
        {codeEditor(), {10, 80, 461, 626}, {2, 2, 457, 12}, {13, 82, 12, 12}},
        {memoryView(), {738, 80, 535, 632}, {2, 2, 531, 8}, {741, 82, 8, 8}},
    };
    for (const Case &c : cases) {
        Editor *e = c.editor;
        EXPECT_EQ(e->lineCount, 2);
        EXPECT_EQ(linesInUse(*e), 2);
        EXPECT_EQ(joined(e), "\n\n");
        EXPECT_EQ(e->textureRect->x, 2);
        EXPECT_EQ(e->textureRect->y, 2);
        EXPECT_EQ(e->textureRect->w, c.screen.w);
        EXPECT_EQ(e->textureRect->h, c.screen.h);
        EXPECT_TRUE(SDL_RectEquals(e->screenRect, &c.screen)) << e->screenRect->w;
        EXPECT_TRUE(SDL_RectEquals(e->highlightRect, &c.highlight)) << e->highlightRect->w;
        EXPECT_TRUE(SDL_RectEquals(e->caretRect, &c.caret)) << e->caretRect->x;
        int w = 0, h = 0;
        SDL_QueryTexture(e->texture, nullptr, nullptr, &w, &h);
        EXPECT_EQ(w, c.screen.w);
        EXPECT_EQ(h, c.screen.h);
    }
}

// --- Typing, splitting and joining ----------------------------------------------------------

TEST_F(EditorTest, TypingInsertsAtTheCaret) {
    Editor *e = codeEditor();
    type(e, "MOV");
    move_cursor(e, 0, 1, false, canvas.renderer);
    type(e, "X");
    EXPECT_EQ(line(*e, 0), "MXOV");
    EXPECT_EQ(e->cursorColumn, 2);
    // A zero byte would end the line at the caret; it is not typed.
    insert_character(e, '\0', canvas.renderer);
    EXPECT_EQ(line(*e, 0), "MXOV");
    EXPECT_EQ(e->cursorColumn, 2);
}

TEST_F(EditorTest, TypingIntoAFullLineIsRefused) {
    Editor *e = codeEditor();
    std::string full(35, 'A');
    type(e, full);
    ASSERT_EQ(line(*e, 0), full);
    move_cursor(e, 0, 10, false, canvas.renderer);
    // The editor reports refusals on standard output. The capture has to start before the refused
    // call and be read straight after it, so that the text compared comes from that call alone.
    testing::internal::CaptureStdout();
    insert_character(e, 'B', canvas.renderer);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Position out of bounds or line is full!\n");
    EXPECT_EQ(line(*e, 0), full);
    EXPECT_EQ(e->cursorColumn, 10);
}

TEST_F(EditorTest, EditsWithTheCaretOffTheContentAreRefused) {
    Editor *e = codeEditor();
    // The field is written directly because move_cursor() would clamp the line to 1, the last of
    // the two, and the refusal could not be reached that way.
    e->cursorLine = 2; // as if moved by hand past the two lines
    testing::internal::CaptureStdout();
    insert_character(e, 'A', canvas.renderer);
    remove_character(e, false, canvas.renderer);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Invalid cursor position!\nInvalid cursor position!\n");
    EXPECT_EQ(joined(e), "\n\n");
}

TEST_F(EditorTest, EnterSplitsTheCaretLineAtTheCaret) {
    struct Case {
        int column;
        const char *upper, *lower;
    };
    // Column 0 moves the whole text down and leaves an empty line above; column 7, the end of LOAD
    // R1, leaves an empty line below. At column 4 the space goes down with the rest, as a split
    // does not trim. The line count goes from 3 to 4, and the caret lands at the start of the
    // lower part in each case.
    const Case cases[] = {{0, "", "LOAD R1"}, {7, "LOAD R1", ""}, {4, "LOAD", " R1"}};
    for (const Case &c : cases) {
        Editor *e = codeEditor();
        fill_editor_from_string(e, "FIRST\nLOAD R1\nLAST\n", 0, true, canvas.renderer);
        move_cursor(e, 1, c.column, false, canvas.renderer);
        insert_line_rel(e, canvas.renderer);
        EXPECT_EQ(e->lineCount, 4) << c.column;
        EXPECT_EQ(line(*e, 0), "FIRST");
        EXPECT_EQ(line(*e, 1), c.upper) << c.column;
        EXPECT_EQ(line(*e, 2), c.lower) << c.column;
        EXPECT_EQ(line(*e, 3), "LAST");
        EXPECT_EQ(e->cursorLine, 2) << c.column;
        EXPECT_EQ(e->cursorColumn, 0) << c.column;
    }
}

TEST_F(EditorTest, BackspaceAndDeleteJoinLinesAtTheirEnds) {
    struct Case {
        const char *name;
        int line, column;
        bool forward;
        std::vector<std::string> after;
        int caretLine, caretColumn;
    };
    const Case cases[] = {
        {"backspace at column 0 of line 5", 5, 0, false, {"A", "B", "C", "D", "EF", "G"}, 4, 1},
        {"delete at the end of line 4", 4, 1, true, {"A", "B", "C", "D", "EF", "G"}, 4, 1},
        {"backspace inside a line", 4, 1, false, {"A", "B", "C", "D", "", "F", "G"}, 4, 0},
        {"delete inside a line", 5, 0, true, {"A", "B", "C", "D", "E", "", "G"}, 5, 0},
        {"backspace at column 0 of line 0", 0, 0, false, {"A", "B", "C", "D", "E", "F", "G"}, 0, 0},
        {"delete at the end of the last line",
         6,
         1,
         true,
         {"A", "B", "C", "D", "E", "F", "G"},
         6,
         1},
    };
    for (const Case &c : cases) {
        Editor *e = codeEditor();
        // Six newlines and a final line without one: the last line is line 6.
        fill_editor_from_string(e, "A\nB\nC\nD\nE\nF\nG", 0, true, canvas.renderer);
        ASSERT_EQ(e->lineCount, 7);
        move_cursor(e, c.line, c.column, false, canvas.renderer);
        remove_character(e, c.forward, canvas.renderer);
        ASSERT_EQ(e->lineCount, static_cast<int>(c.after.size())) << c.name;
        for (size_t i = 0; i < c.after.size(); ++i) {
            EXPECT_EQ(line(*e, static_cast<int>(i)), c.after[i]) << c.name << ", line " << i;
        }
        EXPECT_EQ(e->cursorLine, c.caretLine) << c.name;
        EXPECT_EQ(e->cursorColumn, c.caretColumn) << c.name;
        // The joined text counts the marked empty line after the content, while the pane's text
        // stops at lineCount. That is one line feed less, so the last character is cut off before
        // comparing.
        EXPECT_STREQ(e->displayText, (joined(e).substr(0, joined(e).size() - 1)).c_str())
            << c.name << ": the pane shows the edited lines";
    }
}

TEST_F(EditorTest, BackspaceJoinKeepsThePaneUnlessTheCaretLeavesIt) {
    struct Case {
        int caretLine, scrollTop;
        int newCaretLine, newScrollTop;
    };
    const Case cases[] = {
        {30, 20, 29, 20}, // inside the pane: the pane stays
        {20, 20, 19, 19}, // on the first visible line: the pane follows the caret up
        {99, 52, 98, 52}, // last line: the pane stays
    };
    for (const Case &c : cases) {
        Editor *e = codeEditor();
        loadNumbered(e, 100);
        move_cursor(e, c.caretLine, 0, true, canvas.renderer);
        // The top is set after the move because move_cursor() chooses a top of its own and would
        // overwrite it.
        e->scrollTop = c.scrollTop;
        remove_character(e, false, canvas.renderer);
        EXPECT_EQ(e->cursorLine, c.newCaretLine) << c.caretLine;
        EXPECT_EQ(e->scrollTop, c.newScrollTop) << c.caretLine;
        EXPECT_EQ(e->lineCount, 99);
        EXPECT_EQ(line(*e, c.newCaretLine),
                  "L" + std::to_string(c.newCaretLine) + "L" + std::to_string(c.caretLine));
    }
}

TEST_F(EditorTest, JoinsThatWouldOverfillALineAreRefused) {
    const std::string left(20, 'L'), right(16, 'R'); // 36 characters together, one too many
    // Backspace at the start of the lower line and delete at the end of the upper one must refuse
    // alike: the same message as for a full line, both lines whole and the caret where it was. A
    // join that moved what fits and dropped the rest would lose the last R.
    for (bool forward : {false, true}) {
        Editor *e = codeEditor();
        std::string text = left + "\n" + right + "\n";
        fill_editor_from_string(e, text.c_str(), 0, true, canvas.renderer);
        if (forward) {
            move_cursor(e, 0, 20, false, canvas.renderer);
        } else {
            move_cursor(e, 1, 0, false, canvas.renderer);
        }
        testing::internal::CaptureStdout();
        remove_character(e, forward, canvas.renderer);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Position out of bounds or line is full!\n");
        EXPECT_EQ(e->lineCount, 2);
        EXPECT_EQ(line(*e, 0), left);
        EXPECT_EQ(line(*e, 1), right);
        EXPECT_EQ(e->cursorLine, forward ? 0 : 1);
        EXPECT_EQ(e->cursorColumn, forward ? 20 : 0);
    }
    // Exactly lineWidth characters together still join.
    Editor *e = codeEditor();
    std::string text = left + "\n" + std::string(15, 'R') + "\n";
    fill_editor_from_string(e, text.c_str(), 0, true, canvas.renderer);
    move_cursor(e, 1, 0, false, canvas.renderer);
    remove_character(e, false, canvas.renderer);
    EXPECT_EQ(e->lineCount, 1);
    EXPECT_EQ(line(*e, 0), left + std::string(15, 'R'));
}

// --- Lines and capacity ---------------------------------------------------------------------

// The memory view's refresh of its visible rows: the lines written over, the lines around them,
// the line count and the marks as they were, nothing written past the content.
TEST_F(EditorTest, ReplacedLinesLeaveTheLinesAroundThemAsTheyWere) {
    struct Case {
        const char *what;
        int32_t start;
        const char *text;
        const char *joined; // L0 .. L9 afterwards, then the empty line after the content
    };
    const Case cases[] = {
        {"in the middle", 2, "X2\nX3\nX4\n", "L0\nL1\nX2\nX3\nX4\nL5\nL6\nL7\nL8\nL9\n\n"},
        {"up to the end and past it", 8, "X8\nX9\nXA\nXB\n",
         "L0\nL1\nL2\nL3\nL4\nL5\nL6\nL7\nX8\nX9\n\n"},
        {"a last line without a line feed, cut to the width", 0,
         "X0\nAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
         "X0\nAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\nL2\nL3\nL4\nL5\nL6\nL7\nL8\nL9\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Editor *e = codeEditor(&blank12);
        loadNumbered(e, 10);
        set_line_breakpoint(e, 3, true);
        move_cursor(e, 9, 2, false, canvas.renderer);
        replace_editor_lines(e, c.text, c.start, canvas.renderer);
        EXPECT_EQ(joined(e), c.joined);
        EXPECT_EQ(e->lineCount, 10);
        EXPECT_TRUE(line_has_breakpoint(e, 3));
        EXPECT_EQ(e->cursorLine, 9);
        EXPECT_EQ(e->cursorColumn, 2);
    }
}

TEST_F(EditorTest, InsertLineCutsLongTextAndMovesTheCaretBelow) {
    Editor *e = codeEditor();
    // The 40 digits are cut to the first 35. The five left over are dropped, not carried to
    // another line.
    insert_line(e, 1, "0123456789012345678901234567890123456789", canvas.renderer);
    EXPECT_EQ(e->lineCount, 3);
    EXPECT_EQ(line(*e, 1), "01234567890123456789012345678901234");
    EXPECT_EQ(e->cursorLine, 1);
    EXPECT_EQ(e->cursorColumn, 0);
    testing::internal::CaptureStdout();
    insert_line(e, -1, "X", canvas.renderer);
    // With three lines, position 3 would still be valid, since inserting at lineCount appends; 4
    // is the first one refused.
    insert_line(e, 4, "X", canvas.renderer);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Invalid position or max lines reached!\nInvalid position or max lines reached!\n");
    EXPECT_EQ(e->lineCount, 3);
}

TEST_F(EditorTest, AFullEditorRefusesNewLines) {
    // Four lines of capacity: the two empty ones of a new editor plus C and D fill it.
    Editor *e = make(&code, 10, 80, 35, 4, 3, 0);
    insert_line(e, 2, "C", canvas.renderer);
    insert_line(e, 3, "D", canvas.renderer);
    ASSERT_EQ(e->lineCount, 4);
    move_cursor(e, 2, 0, false, canvas.renderer);
    type(e, "XY");
    move_cursor(e, 2, 1, false, canvas.renderer);
    testing::internal::CaptureStdout();
    insert_line(e, 0, "E", canvas.renderer);
    insert_line_rel(e, canvas.renderer);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Invalid position or max lines reached!\nInvalid position or max lines reached!\n");
    EXPECT_EQ(e->lineCount, 4);
    EXPECT_EQ(line(*e, 2), "XYC") << "Enter in a full editor leaves the caret line whole";
    EXPECT_EQ(e->cursorLine, 2);
    EXPECT_EQ(e->cursorColumn, 1);
}

// --- Caret and scrolling --------------------------------------------------------------------

TEST_F(EditorTest, MovesAreClampedToTheContent) {
    struct Case {
        int line, column;
        int caretLine, caretColumn;
    };
    // Lines "L0" .. "L99": L0-L9 have two characters, the others three.
    const Case cases[] = {
        {150, 1, 99, 1}, {50, 10, 50, 3}, {-5, -3, 0, 0}, {5, 2, 5, 2}, {99, 99, 99, 3},
    };
    Editor *e = codeEditor();
    loadNumbered(e, 100);
    for (const Case &c : cases) {
        move_cursor(e, c.line, c.column, false, canvas.renderer);
        EXPECT_EQ(e->cursorLine, c.caretLine) << c.line << "," << c.column;
        EXPECT_EQ(e->cursorColumn, c.caretColumn) << c.line << "," << c.column;
        // These two checks hold the rule that the caret is inside the pane after a move: scrollTop
        // <= cursorLine < scrollTop + visibleLines.
        EXPECT_LE(e->scrollTop, e->cursorLine);
        EXPECT_LT(e->cursorLine, e->scrollTop + e->visibleLines);
    }
}

TEST_F(EditorTest, ScrollingKeepsTheCaretVisibleAndTheLastPageFull) {
    struct Case {
        const char *name;
        int startLine, startTop;
        int lineDelta, columnDelta;
        bool scrollToLine;
        int caretLine, top;
    };
    const Case cases[] = {
        {"move to line 90 scrolling to it", 0, 0, 90, 0, true, 90, 52},
        {"one line below the pane", 47, 0, 1, 0, false, 48, 1},
        {"one line above the pane", 30, 30, -1, 0, false, 29, 29},
        {"page down", 0, 0, 48, 0, true, 48, 48},
        {"page down near the end", 60, 52, 48, 0, true, 99, 52},
        {"page up", 90, 52, -48, -1, true, 42, 42},
        {"page up near the top", 10, 0, -48, -1, true, 0, 0},
        {"down without scrolling inside the pane", 10, 0, 5, 0, false, 15, 0},
    };
    Editor *e = codeEditor();
    loadNumbered(e, 100);
    for (const Case &c : cases) {
        move_cursor(e, c.startLine, 0, true, canvas.renderer);
        e->scrollTop = c.startTop;
        move_cursor_relative(e, c.lineDelta, c.columnDelta, c.scrollToLine, canvas.renderer);
        EXPECT_EQ(e->cursorLine, c.caretLine) << c.name;
        EXPECT_EQ(e->scrollTop, c.top) << c.name;
        EXPECT_EQ(e->cursorColumn, 0) << c.name;
    }
}

TEST_F(EditorTest, ShortContentNeverScrolls) {
    Editor *e = codeEditor();
    loadNumbered(e, 10);
    move_cursor(e, 9, 0, true, canvas.renderer);
    EXPECT_EQ(e->scrollTop, 0);
    EXPECT_EQ(e->cursorLine, 9);
}

// --- Loading and joining texts --------------------------------------------------------------

TEST_F(EditorTest, LoadedTextsKeepEveryCharacter) {
    const std::string w35(35, 'W'), w36(36, 'W'), w80(80, 'X');
    struct Case {
        const char *name;
        std::string text;
        int lineCount;
        std::vector<std::string> lines;
        std::string joined;
    };
    // A line feed right after the 35th character ends that line and does not add an empty one. A
    // longer line is broken every 35 characters: 80 become 35 + 35 + 10. The last entry of lines
    // is the marked empty line, which is in use but not counted. The empty text is the exception:
    // its single empty line counts and no other is marked.
    const Case cases[] = {
        {"two newline-terminated lines", "AB\nCD\n", 2, {"AB", "CD", ""}, "AB\nCD\n\n"},
        {"final line without a newline", "AB\nCD", 2, {"AB", "CD", ""}, "AB\nCD\n\n"},
        {"empty lines", "\n\nX\n", 3, {"", "", "X", ""}, "\n\nX\n\n"},
        {"a line of exactly the width", w35 + "\nZ\n", 2, {w35, "Z", ""}, w35 + "\nZ\n\n"},
        {"one character too long", w36 + "\n", 2, {w35, "W", ""}, w35 + "\nW\n\n"},
        {"long line continues on the next lines",
         w80 + "\nEND",
         4,
         {w80.substr(0, 35), w80.substr(35, 35), w80.substr(70), "END", ""},
         w80.substr(0, 35) + "\n" + w80.substr(35, 35) + "\n" + w80.substr(70) + "\nEND\n\n"},
        {"empty text", "", 1, {""}, "\n"},
        {"one line without a newline", "HLT", 1, {"HLT", ""}, "HLT\n\n"},
    };
    for (const Case &c : cases) {
        Editor *e = codeEditor();
        testing::internal::CaptureStdout();
        fill_editor_from_string(e, c.text.c_str(), 0, true, canvas.renderer);
        // Breaking a long line is not an error, so it must stay silent; the message is kept for
        // text that is really lost.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
        EXPECT_EQ(e->lineCount, c.lineCount) << c.name;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(line(*e, static_cast<int>(i)), c.lines[i]) << c.name << ", line " << i;
            EXPECT_TRUE(e->lines[i].inUse) << c.name << ", line " << i;
        }
        EXPECT_EQ(linesInUse(*e), static_cast<int>(c.lines.size())) << c.name;
        EXPECT_EQ(joined(e), c.joined) << c.name;
        EXPECT_EQ(e->cursorLine, 0) << c.name;
        EXPECT_EQ(e->cursorColumn, 0) << c.name;
    }
}

TEST_F(EditorTest, TextBeyondTheCapacityIsCutWithAMessage) {
    Editor *e = make(&code, 10, 80, 35, 10, 4, 0);
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += "N" + std::to_string(i) + "\n";
    testing::internal::CaptureStdout();
    fill_editor_from_string(e, text.c_str(), 0, true, canvas.renderer);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Text cut: the editor holds at most 10 lines.\n");
    EXPECT_EQ(e->lineCount, 10);
    EXPECT_EQ(line(*e, 9), "N9");
    // With the ten lines taken there is no room for the empty line after the text. Marking it
    // anyway would write past the last of the editor's lines.
    EXPECT_EQ(linesInUse(*e), 10) << "no buffer is left for a marked line";

    // A text that exactly fills the ten lines is not cut, and joins back to itself: a full
    // editor saved and loaded again keeps its last line.
    text.clear();
    for (int i = 0; i < 10; ++i)
        text += "M" + std::to_string(i) + "\n";
    testing::internal::CaptureStdout();
    fill_editor_from_string(e, text.c_str(), 0, true, canvas.renderer);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(e->lineCount, 10);
    EXPECT_EQ(line(*e, 9), "M9");
    EXPECT_EQ(joined(e), text);

    // One line short of the capacity, the marked empty line follows the text.
    text.clear();
    for (int i = 0; i < 9; ++i)
        text += "K" + std::to_string(i) + "\n";
    fill_editor_from_string(e, text.c_str(), 0, true, canvas.renderer);
    EXPECT_EQ(e->lineCount, 9);
    EXPECT_EQ(linesInUse(*e), 10) << "the line after the text is marked";
    EXPECT_EQ(joined(e), text + "\n");
}

TEST_F(EditorTest, AShorterLoadLeavesNoLinesOfTheEarlierText) {
    Editor *e = codeEditor();
    loadNumbered(e, 30);
    fill_editor_from_string(e, "NEW\n", 0, true, canvas.renderer);
    EXPECT_EQ(e->lineCount, 1);
    EXPECT_EQ(joined(e), "NEW\n\n");
}

TEST_F(EditorTest, ALoadClampsTheCaretAndScrollIntoTheNewContent) {
    Editor *e = codeEditor();
    loadNumbered(e, 100);
    move_cursor(e, 95, 3, false, canvas.renderer);
    ASSERT_EQ(e->scrollTop, 48);
    fill_editor_from_string(e, "A\nBC\nD\n", 0, true, canvas.renderer);
    EXPECT_EQ(e->cursorLine, 2);
    EXPECT_EQ(e->cursorColumn, 1);
    EXPECT_EQ(e->scrollTop, 0);
    // Editing goes on at the clamped caret.
    type(e, "E");
    EXPECT_EQ(line(*e, 2), "DE");
}

TEST_F(EditorTest, APartialLoadRewritesItsLinesAndEmptiesTheOneBelow) {
    Editor *e = codeEditor();
    loadNumbered(e, 100);
    move_cursor(e, 40, 1, true, canvas.renderer);
    const int top = e->scrollTop, caretLine = e->cursorLine, caretColumn = e->cursorColumn;
    fill_editor_from_string(e, "P0\nP1\nP2\n", 20, false, canvas.renderer);
    EXPECT_EQ(e->lineCount, 100);
    EXPECT_EQ(line(*e, 19), "L19");
    EXPECT_EQ(line(*e, 20), "P0");
    EXPECT_EQ(line(*e, 22), "P2");
    EXPECT_EQ(line(*e, 23), "");
    EXPECT_TRUE(e->lines[23].inUse);
    EXPECT_EQ(line(*e, 24), "L24");
    EXPECT_EQ(e->scrollTop, top);
    EXPECT_EQ(e->cursorLine, caretLine);
    EXPECT_EQ(e->cursorColumn, caretColumn);
}

TEST_F(EditorTest, AMissingTextIsRefused) {
    Editor *e = codeEditor();
    type(e, "KEEP");
    testing::internal::CaptureStdout();
    fill_editor_from_string(e, nullptr, 0, true, canvas.renderer);
    // An empty dump range gives null, and that result can be passed on unchecked: the editor
    // refuses it with a message and keeps its text.
    char *none = hexdump_to_string(reinterpret_cast<const uint8_t *>("x"), 0, 0);
    fill_editor_from_string(e, none, 0, true, canvas.renderer);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Invalid editor or content pointer!\nInvalid editor or content pointer!\n");
    EXPECT_EQ(joined(e), "KEEP\n\n");
}

// --- The memory view ------------------------------------------------------------------------

TEST_F(EditorTest, FullDumpThenPartialRefreshAtTheEndOfMemory) {
    std::vector<uint8_t> memory(MEMORY_SIZE);
    for (uint32_t i = 0; i < MEMORY_SIZE; ++i)
        memory[i] = static_cast<uint8_t>(i >> 4);
    Editor *e = memoryView();
    char *text = hexdump_to_string(memory.data(), 0, MEMORY_SIZE);
    fill_editor_from_string(e, text, 0, true, canvas.renderer);
    std::free(text);
    EXPECT_EQ(e->lineCount, DUMP_LINES);
    EXPECT_EQ(line(*e, 1).substr(0, 16), "0000010   01 01 ");
    EXPECT_EQ(line(*e, DUMP_LINES - 1).substr(0, 13), "01fffd0   fd ");
    EXPECT_EQ(line(*e, DUMP_LINES - 1).size(), 59u);
    EXPECT_TRUE(e->lines[DUMP_LINES].inUse);
    EXPECT_EQ(line(*e, DUMP_LINES), "");

    // Scrolled to its end, the visible window dumps exactly up to the end of memory.
    move_cursor(e, e->maxLines - 1, 0, false, canvas.renderer);
    ASSERT_EQ(e->scrollTop, DUMP_LINES - 70);
    ASSERT_EQ(e->cursorLine, DUMP_LINES - 1);
    const uint32_t first = static_cast<uint32_t>(e->scrollTop) * 16;
    const uint32_t end = static_cast<uint32_t>(e->scrollTop + e->visibleLines) * 16;
    EXPECT_EQ(end, MEMORY_SIZE);
    // Only the 70 visible rows change. Row DUMP_LINES - 71, directly above them, must keep its b7
    // after the refresh, which shows that the partial load started at the right line.
    std::fill(memory.begin() + first, memory.end(), 0xAB);
    text = hexdump_to_string(memory.data(), first, end);
    // The line that a partial load empties after its text is here the marked line after the dump,
    // which is empty already, so the refresh loses no row.
    fill_editor_from_string(e, text, e->scrollTop, false, canvas.renderer);
    std::free(text);
    EXPECT_EQ(e->lineCount, DUMP_LINES);
    EXPECT_EQ(e->scrollTop, DUMP_LINES - 70);
    EXPECT_EQ(e->cursorLine, DUMP_LINES - 1);
    EXPECT_EQ(line(*e, DUMP_LINES - 1).substr(0, 13), "01fffd0   ab ");
    EXPECT_EQ(line(*e, DUMP_LINES - 71).substr(0, 13), "01ffb70   b7 ");
}

// --- Pixels ---------------------------------------------------------------------------------

bool near(Rgb a, Rgb b) {
    return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
}

::testing::AssertionResult pixelIs(Canvas &canvas, int x, int y, Rgb expected) {
    Rgb got = canvas.pixel(x, y);
    if (near(got, expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is (" << got.r << ", " << got.g << ", " << got.b
           << "), expected (" << expected.r << ", " << expected.g << ", " << expected.b << ")";
}

constexpr Rgb WINDOW{32, 32, 32};
constexpr Rgb BLACK{0, 0, 0};
constexpr Rgb WHITE{255, 255, 255};
constexpr Rgb HIGHLIGHT{0, 64, 128};
// Both caret colours are what cyan (0, 255, 255) at alpha 128 gives: (0, 128, 128) over black and
// (127, 255, 255) over white. A caret that painted over the text instead of blending would look
// the same on both.
constexpr Rgb CARET_ON_BLACK{0, 128, 128};
constexpr Rgb CARET_ON_WHITE{127, 255, 255};

class PaneTest : public EditorTest {
  protected:
    void SetUp() override {
        EditorTest::SetUp();
        cpu = std::make_unique<CpuState>();
        cpu->lineMap[0] = 999; // slot 0 has no line in any pane unless a test says so
    }
    // Clears the window first, so what an earlier draw left there cannot satisfy a check. The pane
    // number is 0 for the code editor and 1 for the memory view; it decides the frame colour and
    // how the highlighted row is found.
    void draw(Editor *e, int pane, bool focused, bool caretOn) {
        canvas.clear();
        editor_render(e, canvas.renderer, cpu.get(), pane, focused, caretOn);
    }
    std::unique_ptr<CpuState> cpu;
};

// Whether a picture of glyphs is composed on the CPU or drawn by the renderer: the one rule
// the panes and the status panels share.
TEST_F(EditorTest, ComposingOnASurfaceNeedsAnRgbaTargetAndOpaqueWhiteOneCellGlyphs) {
    SDL_Texture *target = SDL_CreateTexture(canvas.renderer, SDL_PIXELFORMAT_RGBA8888,
                                            SDL_TEXTUREACCESS_TARGET, 40, 20);
    SDL_Texture *argb = SDL_CreateTexture(canvas.renderer, SDL_PIXELFORMAT_ARGB8888,
                                          SDL_TEXTUREACCESS_TARGET, 40, 20);
    ASSERT_NE(target, nullptr) << SDL_GetError();
    ASSERT_NE(argb, nullptr) << SDL_GetError();
    // Shallow copies of the white atlas, each spoilt in one way (they share its glyphs).
    GlyphAtlas tinted = code;
    tinted.color = SDL_Color{255, 255, 255, 254};
    GlyphAtlas noSurface = code;
    // The texture for A is still there, so the renderer could draw a letter that composing could
    // not. An atlas with neither texture nor surface is fine, as both ways then draw nothing.
    noSurface.surfaces[int{'A'}] = nullptr;
    GlyphAtlas wrongCell = code;
    // The glyph surfaces stay 12 pixels square while the atlas now claims 11, so they would spill
    // over their cells.
    wrongCell.size = 11;
    const struct {
        const char *what;
        SDL_Texture *texture;
        const GlyphAtlas *first;
        const GlyphAtlas *second;
        bool composed;
    } cases[] = {
        {"white glyphs of one cell", target, &code, nullptr, true},
        {"two such atlases", target, &code, &dump, true},
        {"an atlas without glyphs", target, &blank12, &blank8, true},
        {"a tinted atlas", target, &tinted, nullptr, false},
        {"a tinted second atlas", target, &code, &tinted, false},
        {"a glyph texture without its surface", target, &noSurface, nullptr, false},
        {"glyph surfaces larger than a cell", target, &wrongCell, nullptr, false},
        {"a target of another pixel layout", argb, &code, nullptr, false},
        {"no target", nullptr, &code, nullptr, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(composeOnSurface(c.texture, c.first, c.second), c.composed) << c.what;
    SDL_DestroyTexture(argb);
    SDL_DestroyTexture(target);
}

TEST_F(PaneTest, FocusFrameColoursTellThePanesApart) {
    struct Case {
        bool memory;
        bool focused;
        Rgb frame;
    };
    // The frame is 6 pixels wide and lies outside the pane: it begins at x - 6 and ends at x + w +
    // 5, so x - 7 and x + w + 6 still show the window. Without focus the same pixels must be
    // untouched.
    const Case cases[] = {{false, true, {0, 128, 64}},
                          {true, true, {128, 0, 64}},
                          {false, false, WINDOW},
                          {true, false, WINDOW}};
    cpu->pc = 0x1000; // a slot whose line lies far below both panes
    cpu->lineMap[0x1000 / 8] = 900;
    for (const Case &c : cases) {
        Editor *e = c.memory ? memoryView(&blank8) : codeEditor(&blank12);
        draw(e, c.memory ? 1 : 0, c.focused, true);
        const SDL_Rect &r = *e->screenRect;
        const char *name = c.memory ? "memory view" : "code editor";
        EXPECT_TRUE(pixelIs(canvas, r.x - 6, r.y - 6, c.frame)) << name;
        EXPECT_TRUE(pixelIs(canvas, r.x - 1, r.y + 100, c.frame)) << name;
        EXPECT_TRUE(pixelIs(canvas, r.x + r.w + 5, r.y + r.h + 5, c.frame)) << name;
        EXPECT_TRUE(pixelIs(canvas, r.x - 7, r.y - 7, WINDOW)) << name;
        EXPECT_TRUE(pixelIs(canvas, r.x + r.w + 6, r.y + r.h + 6, WINDOW)) << name;
        EXPECT_TRUE(pixelIs(canvas, r.x + 200, r.y + 300, BLACK)) << name;
    }
}

// A pane composed on the CPU and the same pane drawn by the renderer show the same pixels:
// text, highlight bar, focus frame and caret.
TEST_F(PaneTest, ComposedAndDrawnPanesLookTheSame) {
    GlyphAtlas drawnAtlas = code; // the same glyphs; the colour field alone makes it drawn
    drawnAtlas.color.a = 254;
    Editor *composed = codeEditor(&code);
    Editor *drawn = codeEditor(&drawnAtlas);
    // These two checks make sure that the editors really take different ways; otherwise the
    // comparison below would hold without testing anything.
    ASSERT_TRUE(composeOnSurface(composed->texture, &code, nullptr));
    ASSERT_FALSE(composeOnSurface(drawn->texture, &drawnAtlas, nullptr));
    cpu->lineMap[0] = 1;
    const SDL_Rect &r = *composed->screenRect;
    // Six pixels more on each side take in the focus frame.
    const SDL_Rect area{r.x - 6, r.y - 6, r.w + 12, r.h + 12};
    auto picture = [&](Editor *e) {
        fill_editor_from_string(e, "MOV 1, R0\nLOOP: INC R0\nJMP LOOP\n", 0, true, canvas.renderer);
        move_cursor(e, 1, 3, false, canvas.renderer);
        draw(e, 0, true, true);
        std::vector<uint32_t> pixels(size_t(area.w) * area.h);
        EXPECT_EQ(SDL_RenderReadPixels(canvas.renderer, &area, SDL_PIXELFORMAT_RGBA8888,
                                       pixels.data(), area.w * 4),
                  0)
            << SDL_GetError();
        return pixels;
    };
    const std::vector<uint32_t> a = picture(composed);
    const std::vector<uint32_t> b = picture(drawn);
    int lit = 0;
    for (size_t i = 0; i < a.size(); i++) {
        lit += a[i] == 0xFFFFFFFF;
        ASSERT_EQ(a[i], b[i]) << "pixel (" << i % area.w << ", " << i / area.w
                              << ") of the pane differs between composing and drawing";
    }
    // Two empty panes would be equal as well. One uncovered glyph already gives 12 * 12 = 144
    // white pixels.
    EXPECT_GT(lit, 100) << "the pane shows no text";
}

TEST_F(PaneTest, CaretIsDrawnAtItsCellOnlyWhileOnAndFocused) {
    struct Case {
        bool focused, caretOn;
        Rgb caret;
    };
    const Case cases[] = {{true, true, CARET_ON_BLACK}, {true, false, BLACK}, {false, true, BLACK}};
    Editor *e = codeEditor(&blank12);
    loadNumbered(e, 10);
    move_cursor(e, 3, 2, false, canvas.renderer);
    // Caret at x + 3 + 2 * 13 and y + 2 + 3 * 13, 12 pixels square.
    const int x = 10 + 3 + 26, y = 80 + 2 + 39;
    ASSERT_EQ(e->caretRect->x, x);
    ASSERT_EQ(e->caretRect->y, y);
    for (const Case &c : cases) {
        draw(e, 0, c.focused, c.caretOn);
        EXPECT_TRUE(pixelIs(canvas, x, y, c.caret)) << c.focused << c.caretOn;
        EXPECT_TRUE(pixelIs(canvas, x + 11, y + 11, c.caret)) << c.focused << c.caretOn;
        // The pixels just outside two opposite corners pin the square to 12 pixels; a caret one
        // pixel larger or shifted would colour one of them.
        EXPECT_TRUE(pixelIs(canvas, x - 1, y, BLACK));
        EXPECT_TRUE(pixelIs(canvas, x + 12, y + 12, BLACK));
    }
}

TEST_F(PaneTest, GlyphsAreDrawnIntoTheirCellsAndTheCaretBlendsOverThem) {
    Editor *e = codeEditor();
    type(e, "A B");
    // In the texture the cells start at (4, 3) and step by 13.
    EXPECT_TRUE(near(canvas.texturePixel(e->texture, 4, 3), WHITE));
    EXPECT_TRUE(near(canvas.texturePixel(e->texture, 15, 14), WHITE));
    EXPECT_EQ(canvas.texturePixel(e->texture, 17 + 5, 3 + 5).r, 0) << "a space draws nothing";
    EXPECT_TRUE(near(canvas.texturePixel(e->texture, 30, 3), WHITE));
    EXPECT_EQ(canvas.texturePixel(e->texture, 3, 3).r, 0);
    EXPECT_EQ(canvas.texturePixel(e->texture, 4, 16).r, 0);
    EXPECT_STREQ(e->displayText, "A B\n\n");

    move_cursor(e, 0, 0, false, canvas.renderer);
    draw(e, 0, true, true);
    EXPECT_TRUE(pixelIs(canvas, 10 + 8, 80 + 8, CARET_ON_WHITE)) << "caret over the A";
    draw(e, 0, true, false);
    EXPECT_TRUE(pixelIs(canvas, 10 + 8, 80 + 8, WHITE)) << "the A with the caret off";
    EXPECT_TRUE(pixelIs(canvas, 10 + 23, 80 + 8, BLACK)) << "the space";
}

TEST_F(PaneTest, AnAtlasWithoutTexturesDrawsNoText) {
    Editor *e = codeEditor(&blank12);
    type(e, "HELLO");
    // The text of the pane is built whether or not there are glyphs to draw it with, so the string
    // and the pixels have to be checked separately.
    EXPECT_STREQ(e->displayText, "HELLO\n\n");
    EXPECT_EQ(canvas.texturePixel(e->texture, 8, 8).r, 0);
    draw(e, 0, false, false);
    EXPECT_TRUE(pixelIs(canvas, 10 + 8, 80 + 8, BLACK));
}

TEST_F(PaneTest, MemoryViewHighlightsTheDumpLineAndHalfOfTheSlot) {
    struct Case {
        uint32_t pc;
        int scrollTop;
        int row; // -1: not drawn
        int x;
    };
    const Case cases[] = {
        {0x10, 0, 1, 90},
        {0x18, 0, 1, 314},
        {0x00, 0, 0, 90},
        {0x458, 0, 69, 314},
        {0x460, 0, -1, 90},
        {0x10, 1, 0, 90},
        {0x08, 1, -1, 314},
        {MEMORY_SIZE, 0, 0, 90},
        {0xFFFFFFF8, 0, 0, 90},
        // A not-taken branch's offset: the bar is on the slot fetched next, not pc / 8.
        {0x14, 0, 1, 314},
        {0x1C, 0, 2, 90},
    };
    // The whole of memory is the program, so that only a pc past memory wraps to slot 0.
    cpu->programSize = MEMORY_SIZE;
    Editor *e = memoryView(&blank8);
    loadNumbered(e, 200);
    for (const Case &c : cases) {
        // Set directly on the editor, which shows that the bar's row is worked out anew at each
        // draw from pc and scrollTop.
        e->scrollTop = c.scrollTop;
        cpu->pc = c.pc;
        draw(e, 1, false, false);
        const int left = 738, top = 80;
        for (int row = 0; row < 70; ++row) {
            const int y = top + 2 + 9 * row;
            const bool lit = row == c.row;
            // Rows that should be dark are checked too, so a bar on a wrong row in the expected
            // half fails as well as a missing one.
            EXPECT_TRUE(pixelIs(canvas, left + c.x, y, lit ? HIGHLIGHT : BLACK))
                << "pc " << c.pc << ", row " << row;
            if (lit) {
                // The bar is 212 pixels wide and 8 high: offsets 211 and 7 are still lit, 212 and
                // 8 are not.
                EXPECT_TRUE(pixelIs(canvas, left + c.x + 211, y + 7, HIGHLIGHT));
                EXPECT_TRUE(pixelIs(canvas, left + c.x - 1, y, BLACK));
                EXPECT_TRUE(pixelIs(canvas, left + c.x + 212, y, BLACK));
                EXPECT_TRUE(pixelIs(canvas, left + c.x, y + 8, BLACK));
                EXPECT_TRUE(pixelIs(canvas, left + c.x, y - 1, BLACK));
            }
        }
    }
}

TEST_F(PaneTest, CodeEditorHighlightsTheSourceLineOfTheSlot) {
    struct Case {
        uint32_t pc;
        uint32_t sourceLine;
        int scrollTop;
        int row; // -1: not drawn
    };
    const Case cases[] = {
        {0x40, 60, 0, -1}, {0x40, 60, 20, 40},    {0x40, 25, 20, 5},      {0x40, 15, 20, -1},
        {0x00, 0, 0, 0},   {0x1FFFD8, 47, 0, 47}, {MEMORY_SIZE, 0, 0, 0}, {0xFFFFFFF8, 0, 0, 0},
        {0x3C, 9, 0, 9}, // pc at slot 7 + 4: the next fetch is slot 8's line
    };
    // The whole of memory is the program; a pc past memory starts over at slot 0.
    cpu->programSize = MEMORY_SIZE;
    Editor *e = codeEditor(&blank12);
    loadNumbered(e, 100);
    for (const Case &c : cases) {
        std::fill(std::begin(cpu->lineMap), std::end(cpu->lineMap), 0);
        // The slot comes from the address fetched next, not from pc / 8: 0x3C goes up to 0x40,
        // which is slot 8, while 0x3C / 8 would be slot 7.
        const uint32_t slot = fetch_address(c.pc, cpu->programSize) / 8;
        if (slot < SLOT_COUNT) cpu->lineMap[slot] = c.sourceLine;
        cpu->pc = c.pc;
        e->scrollTop = c.scrollTop;
        draw(e, 0, false, false);
        const int left = 10, top = 80;
        for (int row = 0; row < 48; ++row) {
            const int y = top + 2 + 13 * row;
            const bool lit = row == c.row;
            EXPECT_TRUE(pixelIs(canvas, left + 2, y, lit ? HIGHLIGHT : BLACK))
                << "pc " << c.pc << ", row " << row;
            if (lit) {
                EXPECT_TRUE(pixelIs(canvas, left + 461, y + 11, HIGHLIGHT)) << "460 wide";
                EXPECT_TRUE(pixelIs(canvas, left + 1, y, BLACK));
                EXPECT_TRUE(pixelIs(canvas, left + 2, y + 12, BLACK));
            }
        }
        if (c.row == 40) {
            // Row 40 is at 2 + 40 * 13 = 522, measured from the top of the pane and not of the
            // window.
            EXPECT_EQ(e->highlightRect->y, 522);
        }
    }
}

TEST_F(PaneTest, LinesOutOfUseTakeNoRow) {
    Editor *e = codeEditor();
    loadNumbered(e, 5);
    e->lines[1].inUse = 0;
    // Changing inUse by hand does not redraw anything, so the pane's text and texture are rebuilt
    // explicitly.
    generate_string_display(e, canvas.renderer);
    EXPECT_STREQ(e->displayText, "L0\nL2\nL3\nL4\n");
    // L2 now stands on the second row.
    EXPECT_TRUE(near(canvas.texturePixel(e->texture, 4, 3 + 13), WHITE));
    EXPECT_TRUE(near(canvas.texturePixel(e->texture, 4 + 13, 3 + 13), WHITE));
}

TEST_F(PaneTest, AScrollPositionOffTheContentLeavesThePaneAsItWas) {
    Editor *e = codeEditor();
    type(e, "X");
    // The editor has two lines, so 2 is the first top that is off the content. It is written
    // directly, as a caret move would put it right.
    e->scrollTop = 2;
    testing::internal::CaptureStdout();
    type(e, "Y");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid start line!\n");
    // The redraw has to be refused before the texture or the text of the pane is touched. Clearing
    // first would leave an empty pane, and the X would be gone.
    EXPECT_STREQ(e->displayText, "X\n\n") << "the pane keeps its earlier drawing";
    EXPECT_TRUE(near(canvas.texturePixel(e->texture, 4, 3), WHITE));
    EXPECT_EQ(canvas.texturePixel(e->texture, 4 + 13, 3).r, 0);
}

} // namespace
