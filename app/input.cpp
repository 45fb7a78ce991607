// Input: turns window, keyboard, text and mouse events into actions on the editors, the machine
// and the switch banks, and assembles the code editor's text.
//
// Runs on the UI thread only, inside the frame loop's event drain with cpu_mutex held, so no
// action here can interleave with a worker step. Keeps no state of its own between events.
#include <SDL.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/main.h"
#include "app/prompt.h"
#include "app/testhooks.h"
#include "assembler/assembler.h"
#include "devices/peripheraldata.h"
#include "devices/switches.h"
#include "machine/core.h"
#include "machine/debugger.h"
#include "machine/isa.h"
#include "machine/memory.h"
#include "ui/texteditor.h"
#include "ui/textedits.h"

namespace {

// Modifier groups tested on the key-down mask; Alt, GUI, Num Lock and Caps Lock are ignored.
constexpr uint16_t MOD_CTRL = KMOD_CTRL;                       // either Control key
constexpr uint16_t MOD_SHIFT = KMOD_SHIFT;                     // either Shift key
constexpr uint16_t MOD_CTRL_OR_SHIFT = KMOD_CTRL | KMOD_SHIFT; // any of the four
static_assert(MOD_CTRL == 0x00C0 && MOD_SHIFT == 0x0003 && MOD_CTRL_OR_SHIFT == 0x00C3);

// One row of the keypad table: a keypad key and the key it stands for (0: none).
struct KeypadKey {
    SDL_Keycode keypad;
    SDL_Keycode plain;
};

// Keypad keys and the keys they stand for. Braces stand for the bracket keys and vertical bars
// for the backslash key, so that every result is a key of the main keyboard.
constexpr auto keypadKeys = std::to_array<KeypadKey>({
    {SDLK_KP_DIVIDE, '/'},
    {SDLK_KP_MEMDIVIDE, '/'},
    {SDLK_KP_MULTIPLY, '*'},
    {SDLK_KP_MEMMULTIPLY, '*'},
    {SDLK_KP_MINUS, '-'},
    {SDLK_KP_MEMSUBTRACT, '-'},
    {SDLK_KP_PLUS, '+'},
    {SDLK_KP_MEMADD, '+'},
    {SDLK_KP_ENTER, '\r'},
    {SDLK_KP_1, '1'},
    {SDLK_KP_2, '2'},
    {SDLK_KP_3, '3'},
    {SDLK_KP_4, '4'},
    {SDLK_KP_5, '5'},
    {SDLK_KP_6, '6'},
    {SDLK_KP_7, '7'},
    {SDLK_KP_8, '8'},
    {SDLK_KP_9, '9'},
    {SDLK_KP_0, '0'},
    {SDLK_KP_PERIOD, '.'},
    {SDLK_KP_EQUALS, '='},
    {SDLK_KP_COMMA, ','},
    {SDLK_KP_LEFTPAREN, '('},
    {SDLK_KP_RIGHTPAREN, ')'},
    {SDLK_KP_LEFTBRACE, '['},
    {SDLK_KP_RIGHTBRACE, ']'},
    {SDLK_KP_TAB, '\t'},
    {SDLK_KP_BACKSPACE, '\b'},
    {SDLK_KP_A, 'a'},
    {SDLK_KP_B, 'b'},
    {SDLK_KP_C, 'c'},
    {SDLK_KP_D, 'd'},
    {SDLK_KP_E, 'e'},
    {SDLK_KP_F, 'f'},
    {SDLK_KP_XOR, '^'},
    {SDLK_KP_PERCENT, '%'},
    {SDLK_KP_LESS, '<'},
    {SDLK_KP_GREATER, '>'},
    {SDLK_KP_AMPERSAND, '&'},
    {SDLK_KP_DBLAMPERSAND, '&'},
    {SDLK_KP_VERTICALBAR, '\\'},
    {SDLK_KP_DBLVERTICALBAR, '\\'},
    {SDLK_KP_COLON, ':'},
    {SDLK_KP_HASH, '#'},
    {SDLK_KP_SPACE, ' '},
    {SDLK_KP_AT, '@'},
    {SDLK_KP_EXCLAM, '!'},
    {SDLK_KP_MEMSTORE, 0},
    {SDLK_KP_MEMRECALL, 0},
    {SDLK_KP_MEMCLEAR, 0},
    {SDLK_KP_PLUSMINUS, 0},
    {SDLK_KP_CLEAR, 0},
    {SDLK_KP_CLEARENTRY, 0},
    {SDLK_KP_BINARY, 0},
    {SDLK_KP_OCTAL, 0},
    {SDLK_KP_DECIMAL, 0},
    {SDLK_KP_HEXADECIMAL, 0},
});
static_assert(keypadKeys.size() == 57);
// The key codes the bindings are written for: SDL's keypad codes 0x40000054 .. 0x400000DD.
static_assert(SDLK_KP_DIVIDE == 0x40000054 && SDLK_KP_ENTER == 0x40000058 &&
              SDLK_KP_0 == 0x40000062 && SDLK_KP_LEFTPAREN == 0x400000B6 &&
              SDLK_KP_HEXADECIMAL == 0x400000DD);

// The second Return key some keyboards have beside the main one.
constexpr SDL_Keycode KEY_RETURN2 = SDLK_RETURN2;
static_assert(KEY_RETURN2 == 0x4000009E);

Editor *activeEditor() {
    return &editors[activeEditorIndex];
}

bool editable(const Editor *editor) {
    return editor->readOnly == 0;
}

// Length of the caret line, the column End aims at.
int32_t caretLineLength(const Editor *editor) {
    return static_cast<int32_t>(std::strlen(editor->lines[editor->cursorLine].text));
}

// The start of a run: a halted or failed machine (or Shift) starts again from address 0; every
// stop bit is cleared, the speed bits stay; the instruction the machine stands at runs even when
// it is a breakpoint's.
void startRun(bool fromStart) {
    const uint32_t pcBefore = cpu.pc;
    start_run(&cpu, fromStart);
    if (cpu.pc != pcBefore) history_pc_moved(&debugger, pcBefore);
    resume_debugger(&debugger, &cpu);
}

// Run (F7), also the second half of F5, F4 and F10 over a call.
void runMachine(bool fromStart) {
    startRun(fromStart);
    updateState(false);
}

// The code editor's breakpoint marks laid onto the slots of the assembled program (through its
// line map), after an assembly, a reset, a load or a change of the marks.
void applyBreakpoints() {
    static std::vector<uint8_t> marked; // grows to the editor's size once, then is reused
    const Editor *code = &editors[0];
    const int32_t count = code->lineCount > 0 ? code->lineCount : 0;
    marked.assign(static_cast<size_t>(count), 0);
    for (int32_t line = 0; line < count; ++line) {
        marked[static_cast<size_t>(line)] = line_has_breakpoint(code, line) ? 1 : 0;
    }
    map_breakpoints(&debugger, &cpu, marked.data(), count);
}

// F4: a one-time breakpoint on the code editor's caret line (or the next instruction below it),
// then a run. At STP the run goes on at full speed until it gets there.
void runToCaret(bool fromStart) {
    cancel_run_to(&debugger);
    set_once_breakpoint(&debugger, slot_of_line(&cpu, editors[0].cursorLine));
    runMachine(fromStart);
}

// F10: over a CALL, a run until the slot after it comes round at the same stack depth (or the
// machine stops otherwise); any other instruction is one step, as F7 at STP.
void stepOver(bool fromStart) {
    cancel_run_to(&debugger);
    startRun(fromStart);
    const uint32_t fetch = next_fetch(&cpu);
    if (read_mem(&cpu, fetch) == OP_CALL) {
        set_step_over(&debugger, fetch, cpu.sp);
    } else {
        debug_step(&debugger, &cpu);
        cpu.mode |= MODE_PAUSE;
    }
    updateState(false);
}

// F6: the last instruction taken back; the machine is left paused.
void stepBack() {
    if (!step_back(&debugger, &cpu)) {
        showMessage(MessageKind::Info, "No earlier instruction in the history");
        return;
    }
    tellSteppedBack(history_length(&debugger));
    updateState(false);
}

// Next speed of the cycle step -> second -> frame -> full -> step, decided on the speed that
// paces the machine now (speedOf); only that bit is cleared, and the stop bits are left alone,
// so a running machine keeps running.
void nextSpeed() {
    switch (speedOf(cpu.mode)) {
    case MODE_STEP:
        cpu.mode = static_cast<uint8_t>((cpu.mode & ~MODE_STEP) | MODE_SECOND);
        break;
    case MODE_SECOND:
        cpu.mode = static_cast<uint8_t>((cpu.mode & ~MODE_SECOND) | MODE_FRAME);
        break;
    case MODE_FRAME:
        cpu.mode = static_cast<uint8_t>(cpu.mode & ~MODE_FRAME);
        break;
    default:
        cpu.mode = static_cast<uint8_t>(cpu.mode | MODE_STEP);
        break;
    }
    updateState(false);
}

// Says in the window that the editor holds no more lines.
void tellEditorFull(const Editor *editor) {
    showMessage(MessageKind::Warning, "The editor is full: it holds at most %d lines",
                editor->maxLines);
}

// Before an edit: the news about the code is old once the code changes, and a pane scrolled away
// to follow the machine comes back to the caret, where the edit happens.
void beginEdit(Editor *editor) {
    clearMessage();
    const int32_t row = editor->cursorLine - editor->scrollTop;
    if (row < 0 || row >= editor->visibleLines)
        move_cursor(editor, editor->cursorLine, editor->cursorColumn, false, renderer);
}

// Says so when a line cannot take one more character.
bool tellLineFull(const Editor *editor) {
    if (caretLineLength(editor) < editor->lineWidth && editor->cursorColumn < editor->lineWidth)
        return false;
    showMessage(MessageKind::Warning, "Line %d is full: a line holds at most %d characters",
                editor->cursorLine + 1, editor->lineWidth);
    return true;
}

// Says so when Delete or Backspace would join two lines too long for one.
void tellJoinRefused(const Editor *editor, bool forward) {
    const int32_t line = editor->cursorLine;
    const int32_t length = caretLineLength(editor);
    int32_t other = -1;
    if (forward && editor->cursorColumn == length && line + 1 < editor->lineCount) other = line + 1;
    if (!forward && editor->cursorColumn == 0 && line > 0) other = line - 1;
    if (other < 0) return;
    const auto otherLength = static_cast<int32_t>(std::strlen(editor->lines[other].text));
    if (length + otherLength <= editor->lineWidth) return;
    const int32_t first = other < line ? other : line;
    showMessage(MessageKind::Warning,
                "Lines %d and %d were not joined: together they hold more than %d characters",
                first + 1, first + 2, editor->lineWidth);
}

// Ctrl+D: the part of the caret line before the caret is written again on a new line below,
// with the caret at its end; the caret line itself stays whole, the text after the caret
// included. A full editor is left as it is.
void duplicateLine(Editor *editor) {
    if (editor->lineCount >= editor->maxLines) {
        tellEditorFull(editor);
        return;
    }
    if (editor->cursorLine < 0 || editor->cursorLine >= editor->lineCount) {
        return;
    }
    const int32_t caretLine = editor->cursorLine;
    const char *caretText = editor->lines[caretLine].text;
    const int32_t length = static_cast<int32_t>(std::strlen(caretText));
    const int32_t column = std::clamp(editor->cursorColumn, 0, length);
    // The insertion moves only the lines below the caret line, so its text can be copied from
    // where it stands; the copy is then cut at the caret.
    insert_line(editor, caretLine + 1, caretText, renderer);
    if (editor->cursorLine != caretLine + 1) {
        return; // the insertion was refused
    }
    EditorLine &copy = editor->lines[caretLine + 1];
    std::memset(copy.text + column, 0, static_cast<size_t>(editor->lineWidth + 1 - column));
    move_cursor(editor, caretLine + 1, column, false, renderer);
}

// One key press. Returns true when the key moved the caret, so that the memory view can be
// dumped again at its new position.
bool handleKey(SDL_Keycode key, uint16_t modifiers) {
    const bool ctrl = (modifiers & MOD_CTRL) != 0;
    const bool shift = (modifiers & MOD_SHIFT) != 0;
    const bool ctrlOrShift = (modifiers & MOD_CTRL_OR_SHIFT) != 0;
    Editor *active = activeEditor();
    if (probeKey(key, modifiers)) return false; // F3, F12, Shift+F6, Ctrl+F6

    switch (key) {
    case SDLK_F5:
        compile(ctrl ? 0 : 1);
        cancel_run_to(&debugger);
        if (assemblyFailed()) {
            // A half-assembled program does not run: the machine stays stopped in error, and
            // the message line says where the assembly stopped.
            cpu.mode |= MODE_ERROR;
            updateState(false);
        } else {
            runMachine(shift);
        }
        return false;
    case SDLK_F7:
        cancel_run_to(&debugger);
        runMachine(shift);
        return false;
    case SDLK_F2:
        toggleLineBreakpoint(editors[0].cursorLine);
        return false;
    case SDLK_F4:
        runToCaret(shift);
        return false;
    case SDLK_F6:
        stepBack();
        return false;
    case SDLK_F10:
        stepOver(shift);
        return false;
    case SDLK_F8:
        nextSpeed();
        return false;
    case SDLK_F9:
        cpu.mode ^= MODE_LOOP;
        updateState(false);
        return false;
    case SDLK_ESCAPE:
        if (!ctrlOrShift && (cpu.mode & MODE_STOPPED) == 0) tellPaused();
        cpu.mode |= MODE_PAUSE;
        cancel_run_to(&debugger);
        if (ctrlOrShift) {
            init_cpu(&cpu);
            clear_device_outputs();
            showMessage(MessageKind::Info, "Machine reset: memory is empty, F5 assembles again");
            clear_history(&debugger);
            clear_line_counts(&debugger);
            applyBreakpoints(); // no program, no slots
        }
        updateState(false);
        return false;
    case SDLK_HOME:
        move_cursor(active, ctrl ? 0 : active->cursorLine, 0, false, renderer);
        return true;
    case SDLK_END:
        move_cursor(active, ctrl ? active->maxLines - 1 : active->cursorLine,
                    caretLineLength(active), false, renderer);
        return true;
    case SDLK_PAGEUP:
        // One column to the left as well as one pane up.
        move_cursor_relative(active, -active->visibleLines, -1, true, renderer);
        return true;
    case SDLK_PAGEDOWN:
        move_cursor_relative(active, active->visibleLines, 0, true, renderer);
        return true;
    case SDLK_UP:
        move_cursor_relative(active, -1, 0, false, renderer);
        return true;
    case SDLK_DOWN:
        move_cursor_relative(active, 1, 0, false, renderer);
        return true;
    case SDLK_LEFT:
    case SDLK_RIGHT:
        if (ctrl) {
            // By words; with Shift the selection stretches (editingKey anchored it).
            const EditorPlace caret{active->cursorLine, active->cursorColumn};
            const EditorPlace to = key == SDLK_LEFT ? editor_word_left(active, caret)
                                                    : editor_word_right(active, caret);
            move_cursor(active, to.line, to.column, false, renderer);
        } else {
            move_cursor_relative(active, 0, key == SDLK_LEFT ? -1 : 1, false, renderer);
        }
        return true;
    case SDLK_DELETE:
        if (editable(active)) {
            beginEdit(active);
            tellJoinRefused(active, true);
            remove_character(active, true, renderer);
            return true;
        }
        return false;
    case SDLK_BACKSPACE:
        if (editable(active)) {
            beginEdit(active);
            tellJoinRefused(active, false);
            remove_character(active, false, renderer);
            return true;
        }
        return false;
    case SDLK_TAB:
        activeEditorIndex = 1 - activeEditorIndex;
        return false;
    case SDLK_RETURN:
    case KEY_RETURN2:
        if (ctrl) {
            // Assembles without starting the machine; only from the code editor.
            if (activeEditorIndex == 0) {
                compile(shift ? 0 : 1);
            }
            return false;
        }
        if (editable(active)) {
            beginEdit(active);
            if (active->lineCount >= active->maxLines) tellEditorFull(active);
            insert_line_rel(active, renderer);
            return true;
        }
        return false;
    case SDLK_d:
        if (ctrl && editable(active)) {
            beginEdit(active);
            duplicateLine(active);
        }
        return false;
    case SDLK_s:
        if (ctrl) {
            save_source_file(shift);
        }
        return false;
    // Find and go to, asked for in the message line's prompt.
    case SDLK_f:
        if (ctrl) openFind();
        return false;
    case SDLK_g:
        if (ctrl) openGoTo();
        return false;
    case SDLK_e:
        // Ctrl+E, Ctrl+Shift+E: to the next (previous) line the last assembly marked.
        if (ctrl) {
            activeEditorIndex = 0;
            moveToDiagnostic(shift ? -1 : 1);
        }
        return false;
    case SDLK_l:
        if (ctrl) load_source_file();
        return false;
    // ---- Files under the names students choose: the file list, the save under a name ----
    case SDLK_o:
        if (ctrl) openFileList();
        return false;
    case SDLK_k:
        if (ctrl && !shift) openSaveUnderName();
        return false;
#ifdef __EMSCRIPTEN__
    // The page's own keys: the explicit download of the text, and a link carrying it.
    case SDLK_j:
        if (ctrl) downloadCodeFile();
        return false;
    case SDLK_u:
        if (ctrl) copyProgramLink();
        return false;
#endif
    default:
        return false;
    }
}

// Typed text: only printable ASCII reaches the code editor, folded to upper case; a byte with
// the caret at or past the end of the line is dropped without a message.
void handleText(const char *text) {
    Editor *active = activeEditor();
    // Typed text replaces a selection.
    if (editable(active) && hasSelection()) {
        bool typed = false;
        for (size_t i = 0; i < sizeof(SDL_TextInputEvent::text) && text[i] != '\0'; ++i) {
            const auto byte = static_cast<signed char>(text[i]);
            typed = typed || (byte > 31 && byte != 127);
        }
        if (typed) removeSelection();
    }
    for (size_t i = 0; i < sizeof(SDL_TextInputEvent::text) && text[i] != '\0'; ++i) {
        if (!editable(active)) {
            continue;
        }
        const auto byte = static_cast<signed char>(text[i]);
        if (byte <= 31 || byte == 127) {
            continue;
        }
        beginEdit(active);
        if (tellLineFull(active) && active->cursorColumn >= active->lineWidth) {
            continue; // dropped here; a full line with the caret inside is refused by the editor
        }
        char character = static_cast<char>(byte);
        if (character >= 'a' && character <= 'z') {
            character = static_cast<char>(character - 32);
        }
        insert_character(active, character, renderer);
    }
}

// A click flips the switch under the pointer.
void handleClick() {
    const SDL_Point at = pointerOnCanvas();
    const SDL_Rect area{at.x, at.y, 1, 1};
    for (SwitchBank *bank : allSwitchBanks)
        toggle_switch(area, bank);
}

// Whether the dropped text of a key that closed the help screen is still to come.
bool dropClosingText = false;

// F1 opens the help screen; while it is up it takes the keys and clicks: any of them closes it
// and does nothing else (the text a closing key would type is dropped too). Window events pass.
bool helpScreenTakes(const SDL_Event *event) {
    if (event->type == SDL_KEYUP) {
        dropClosingText = false;
        return false;
    }
    if (event->type == SDL_TEXTINPUT && dropClosingText) {
        dropClosingText = false;
        return true;
    }
    if (!helpScreen.shown) {
        if (event->type == SDL_KEYDOWN) dropClosingText = false; // text to come is this key's
        if (event->type == SDL_KEYDOWN && event->key.keysym.sym == SDLK_F1) {
            helpScreen.shown = true;
            return true;
        }
        return false;
    }
    if (event->type == SDL_KEYDOWN || event->type == SDL_MOUSEBUTTONDOWN) {
        helpScreen.shown = false;
        dropClosingText = event->type == SDL_KEYDOWN;
        return true;
    }
    return event->type == SDL_TEXTINPUT || event->type == SDL_MOUSEWHEEL;
}

} // namespace

void toggleLineBreakpoint(int32_t line) {
    Editor *code = &editors[0];
    set_line_breakpoint(code, line, !line_has_breakpoint(code, line));
    applyBreakpoints();
}

SDL_Point pointerOnCanvas() {
    int windowX = 0;
    int windowY = 0;
    SDL_GetMouseState(&windowX, &windowY);
    // The pointer is read in window coordinates and mapped onto the canvas, which the renderer
    // scales to the window.
    float canvasX = static_cast<float>(windowX);
    float canvasY = static_cast<float>(windowY);
    SDL_RenderWindowToLogical(renderer, windowX, windowY, &canvasX, &canvasY);
    return {static_cast<int>(std::floor(canvasX)), static_cast<int>(std::floor(canvasY))};
}

void sourceReplaced() {
    // The machine still holds the old program, but what it ran is no longer the source's; the
    // loaded lines carry no breakpoints.
    clear_history(&debugger);
    applyBreakpoints();
}

SDL_Keycode ConvertKPToNonKP(SDL_Keycode keyCode) {
    for (const KeypadKey &entry : keypadKeys) {
        if (entry.keypad == keyCode) {
            return entry.plain;
        }
    }
    return keyCode;
}

void compile(uint8_t reset) {
    // A cleared machine shows nothing of the program before: its digits, picture and tones go
    // with the memory that drove them.
    if (reset) clear_device_outputs();
    generate_string(&editors[0]);
    const int32_t result = completePass(editors[0].joinedText, &cpu, reset);
    clear_stack_slips(); // a new program: its own run
    // A new program: its own slots for the breakpoints, no history of the old one.
    cancel_run_to(&debugger);
    clear_history(&debugger);
    clear_line_counts(&debugger);
    applyBreakpoints();
    updateState(true);
    reportAssembly(result);
}

int processEvent(SDL_Event *event) {
    if (event->type != SDL_QUIT && helpScreenTakes(event)) {
        return 1;
    }
    // An open prompt in the message line takes the keyboard.
    if (promptTakes(event)) {
        if (event->type == SDL_KEYDOWN) cursor = 1;
        return 1;
    }
    // A change made to the code editor outside the events (by the program itself) is its own
    // undo step, apart from what this event does.
    if (event->type == SDL_KEYDOWN || event->type == SDL_TEXTINPUT || event->type == SDL_DROPFILE) {
        noteOutsideChanges();
    }
    if (fileListTakes(event)) {
        noteCodeEditorChange(false); // a file opened from the list is a step of undo
        return 1;
    }
    switch (event->type) {
    case SDL_QUIT:
        return 0;
    case SDL_WINDOWEVENT:
        // The renderer's logical size keeps scaling the canvas to the new window, letterboxed;
        // the panes are drawn again and every view refreshed.
        if (event->window.event == SDL_WINDOWEVENT_RESIZED) {
            generate_string_display(&editors[0], renderer);
            generate_string_display(&editors[1], renderer);
            updateState(true);
        }
        break;
    case SDL_KEYDOWN: {
        const SDL_Keycode key = ConvertKPToNonKP(event->key.keysym.sym);
        cursor = 1;
        const bool moved =
            !editingKey(key, event->key.keysym.mod) && handleKey(key, event->key.keysym.mod);
        if (moved && activeEditorIndex == 1) {
            updateState(false);
        }
        noteKeyDown(key, event->key.keysym.mod);
        break;
    }
    case SDL_TEXTINPUT:
        handleText(event->text.text);
        noteTypedText(event->text.timestamp);
        break;
    case SDL_DROPFILE:
        // A file dropped on the window loads as Ctrl+L loads.
        if (event->drop.file != nullptr) {
            loadDroppedFile(event->drop.file);
            SDL_free(event->drop.file);
            event->drop.file = nullptr;
            noteCodeEditorChange(false); // loaded or refused, it ends a run of typed text
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
        // A click takes the keyboard back from an open prompt.
        closePrompt();
        handleClick();
        pointerEvent(event);
        noteCodeEditorChange(false);
        break;
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEWHEEL:
        pointerEvent(event);
        break;
    default:
        break;
    }
    return 1;
}
