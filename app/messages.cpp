// The message line and what it tells: the outcome of each assembly, the stops of the machine,
// file actions and refused edits; the red bar on the line of an error; the code editor
// following pc; the F1 help screen's place in the frame.
//
// UI thread only. noticeMachine and reportAssembly read the machine with cpu_mutex held by the
// frame; the rest touches only the window's own state. Prints nothing: every message the
// terminal shows is printed where it always was.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/main.h"
#include "app/prompt.h"
#include "assembler/assembler.h"
#include "machine/core.h"
#include "machine/debugger.h"
#include "machine/memory.h"

char messageLine[256] = "";
MessageKind messageKind = MessageKind::Info;
HelpScreen helpScreen;
MessageLineView messageView;

namespace {

// The strip above the memory view, right of the framebuffer: clear of the tiles, the status
// line, both panes with their focus frames, and every device.
//
//   framebuffer (530..690, 50..210) | message line (696..1276, 37..73) | memory view from y 74
constexpr LayoutRect MESSAGE_AT = MESSAGE_LINE_AT;
// Lines kept visible above and below the pc line when the code editor follows it.
constexpr int32_t FOLLOW_MARGIN = 3;

bool lastAssemblyFailed = false;
uint32_t toldStops = 0;  // machineStop.count when its last stop was told
uint32_t followedPc = 0; // the pc the code editor last scrolled to (or was told to leave)
// The warnings of the last assembly, recalled when the program stops: by then the assembly's
// own message is gone, and a warned line is the likeliest reason for a surprise.
int32_t warningCount = 0;
int32_t firstWarnedLine = 0; // 0-based

// "; the assembly warned about line 3" (and how many more), or nothing.
void warningsNote(char *text, size_t size) {
    text[0] = '\0';
    if (warningCount == 1)
        snprintf(text, size, "; the assembly warned about line %d", firstWarnedLine + 1);
    else if (warningCount > 1)
        snprintf(text, size, "; the assembly warned about line %d and %d more", firstWarnedLine + 1,
                 warningCount - 1);
}

// Whether the message line tells where the machine stands (a stop, a breakpoint, a pause, a
// step back), and the machine as it was then: once the machine moves on the message is old news
// and goes, rather than stay through later steps.
bool positionTold = false;
uint32_t positionCycles = 0;
uint32_t positionPc = 0;

void notePosition() {
    positionTold = true;
    positionCycles = cpu.cycles;
    positionPc = cpu.pc;
}

// Takes a position message off the line once the machine ran, moved or went back; true then.
bool dropOldPosition() {
    if (!positionTold) return false;
    if (cpu.cycles == positionCycles && cpu.pc == positionPc && (cpu.mode & MODE_STOPPED) != 0)
        return false;
    positionTold = false;
    messageLine[0] = '\0';
    messageKind = MessageKind::Info;
    mark_error_line(&editors[0], -1);
    return true;
}

void setMessage(MessageKind kind, const char *format, va_list args) {
    positionTold = false; // a new message; one about the position notes it again
    vsnprintf(messageLine, sizeof messageLine, format, args);
    messageKind = kind;
    mark_error_line(&editors[0], -1);
}

// The code editor line of the instruction in the slot at address, or -1 past memory.
int32_t lineOfSlot(uint32_t address) {
    const uint32_t slot = address >> 3;
    return slot < SLOT_COUNT ? static_cast<int32_t>(cpu.lineMap[slot]) : -1;
}

// 1234567 as "1,234,567".
void groupDigits(uint32_t value, char *text, size_t size) {
    char digits[16];
    const int n = snprintf(digits, sizeof digits, "%u", value);
    size_t out = 0;
    for (int i = 0; i < n && out + 1 < size; i++) {
        if (i > 0 && (n - i) % 3 == 0 && out + 2 < size) text[out++] = ',';
        text[out++] = digits[i];
    }
    text[out] = '\0';
}

const char *plural(uint32_t n) {
    return n == 1 ? "" : "s";
}

// A stop of the machine, as the machine left it in machineStop.
void tellStop() {
    const int32_t line = lineOfSlot(machineStop.slot);
    char count[16];
    groupDigits(cpu.cycles, count, sizeof count);
    char note[80];
    warningsNote(note, sizeof note);
    switch (machineStop.cause) {
    case MODE_ERROR:
        showLineMessage(MessageKind::Error, line, "Line %d: %s", line + 1, machineStop.text);
        break;
    case MODE_HALT:
        showMessage(MessageKind::Info, "Halted at line %d after %s instruction%s%s", line + 1,
                    count, plural(cpu.cycles), note);
        break;
    default:
        showMessage(MessageKind::Info,
                    "Paused at BRK on line %d after %s instruction%s; F7 goes on%s", line + 1,
                    count, plural(cpu.cycles), note);
        break;
    }
    notePosition();
}

} // namespace

void showMessage(MessageKind kind, const char *format, ...) {
    va_list args;
    va_start(args, format);
    setMessage(kind, format, args);
    va_end(args);
}

void showLineMessage(MessageKind kind, int32_t line, const char *format, ...) {
    va_list args;
    va_start(args, format);
    setMessage(kind, format, args);
    va_end(args);
    if (kind == MessageKind::Error && line >= 0) {
        Editor *code = &editors[0];
        move_cursor(code, line, 0, false, renderer);
        mark_error_line(code, code->cursorLine);
    }
}

void clearMessage() {
    messageLine[0] = '\0';
    messageKind = MessageKind::Info;
    mark_error_line(&editors[0], -1);
    // The news was about the code as it was; so were the bars of its errors and warnings.
    clear_diagnostic_marks(&editors[0]);
}

void reportAssembly(int32_t result) {
    lastAssemblyFailed = result == 1;
    warningCount = lastAssemblyFailed ? 0 : asmDiagnosticCount;
    firstWarnedLine = warningCount > 0 ? asmDiagnostics[0].line : 0;
    // The assembly set pc; the editor stays where the report puts it until the machine moves.
    followedPc = cpu.pc;
    Editor *code = &editors[0];
    clear_diagnostic_marks(code);
    uint32_t errors = 0;
    int32_t firstError = -1;
    for (int32_t i = 0; i < asmDiagnosticCount; i++) {
        const AsmDiagnostic &d = asmDiagnostics[i];
        mark_diagnostic_line(code, d.line, d.isError ? DIAGNOSTIC_ERROR : DIAGNOSTIC_WARNING);
        if (d.isError && errors++ == 0) firstError = i;
    }
    const uint32_t warnings = static_cast<uint32_t>(asmDiagnosticCount) - errors;
    char text[sizeof messageLine];
    int used = 0;
    if (lastAssemblyFailed && firstError < 0) {
        // Only when 64 warnings came before the error and the list had no room left for it.
        showMessage(MessageKind::Error, "The assembly stopped at an error after %d warnings",
                    asmDiagnosticCount);
        return;
    }
    if (lastAssemblyFailed && asmDiagnosticCount == 1) {
        const AsmDiagnostic &d = asmDiagnostics[firstError];
        showLineMessage(MessageKind::Error, d.line, "Line %d: %s", d.line + 1, d.text);
        return;
    }
    if (lastAssemblyFailed) {
        used = snprintf(text, sizeof text, "%u error%s", errors, plural(errors));
        if (warnings > 0)
            used += snprintf(text + used, sizeof text - used, ", %u warning%s", warnings,
                             plural(warnings));
        used += snprintf(text + used, sizeof text - used, ":");
    } else {
        const uint32_t bytes = static_cast<uint32_t>(result);
        const uint32_t instructions = bytes / 8;
        used = snprintf(text, sizeof text, "Assembled %u instruction%s (%u bytes)", instructions,
                        plural(instructions), bytes);
        if (asmDiagnosticCount == 0) {
            showMessage(MessageKind::Info, "%s", text);
            return;
        }
        used += snprintf(text + used, sizeof text - used, ", %u warning%s:", warnings,
                         plural(warnings));
    }
    // As many as fit, keeping room to say how many more there are.
    constexpr int MORE_ROOM = 12; // " (+64 more)"
    int32_t listed = 0;
    for (; listed < asmDiagnosticCount; listed++) {
        const AsmDiagnostic &d = asmDiagnostics[listed];
        char piece[sizeof d.text + 24];
        snprintf(piece, sizeof piece, "%s Line %d: %s", listed == 0 ? "" : " |", d.line + 1,
                 d.text);
        const int length = static_cast<int>(strlen(piece));
        const bool last = listed + 1 == asmDiagnosticCount;
        if (used + length + (last ? 0 : MORE_ROOM) >= static_cast<int>(sizeof text)) break;
        memcpy(text + used, piece, static_cast<size_t>(length) + 1);
        used += length;
    }
    if (listed < asmDiagnosticCount)
        snprintf(text + used, sizeof text - used, " (+%d more)", asmDiagnosticCount - listed);
    if (lastAssemblyFailed) {
        // The caret goes to the first error, which stopped the assembly.
        showLineMessage(MessageKind::Error, asmDiagnostics[firstError].line, "%s", text);
    } else {
        showMessage(MessageKind::Warning, "%s", text);
    }
}

void moveToDiagnostic(int32_t direction) {
    Editor *code = &editors[0];
    const int32_t line = next_diagnostic_line(code, code->cursorLine, direction);
    if (line < 0) {
        showMessage(MessageKind::Info, "No line has an error or a warning of the last assembly");
        return;
    }
    move_cursor(code, line, 0, false, renderer);
    for (int32_t i = 0; i < asmDiagnosticCount; i++) {
        const AsmDiagnostic &d = asmDiagnostics[i];
        if (d.line != line) continue;
        // The message line tells this line's news; the bars of the others stay.
        showMessage(d.isError ? MessageKind::Error : MessageKind::Warning, "Line %d: %s", line + 1,
                    d.text);
        return;
    }
}

bool assemblyFailed() {
    return lastAssemblyFailed;
}

namespace {

// The stack's silent cases, told once each in a run (the machine forgets them when a run starts
// from address 0 or a program is assembled).
bool toldFullCall = false;
bool toldEmptyRet = false;

bool tellStackSlips() {
    bool told = false;
    if (stackSlips.fullCalls == 0) toldFullCall = false;
    if (stackSlips.emptyRets == 0) toldEmptyRet = false;
    if (stackSlips.fullCalls > 0 && !toldFullCall) {
        toldFullCall = told = true;
        showMessage(MessageKind::Warning,
                    "Line %d: CALL with the stack full (%u calls deep): nothing was saved",
                    lineOfSlot(stackSlips.firstFullCall) + 1, stackSlips.fullDepth);
    }
    if (stackSlips.emptyRets > 0 && !toldEmptyRet) {
        toldEmptyRet = told = true;
        showMessage(MessageKind::Warning,
                    "Line %d: RET with the stack empty: nothing was restored, the next line runs",
                    lineOfSlot(stackSlips.firstEmptyRet) + 1);
    }
    return told;
}

} // namespace

void tellPaused() {
    const int32_t line = next_line(&cpu);
    showMessage(MessageKind::Info, "Paused at line %d", line + 1);
    notePosition();
}

void tellSteppedBack(uint64_t left) {
    const int32_t line = next_line(&cpu);
    char count[16];
    groupDigits(static_cast<uint32_t>(left > UINT32_MAX ? UINT32_MAX : left), count, sizeof count);
    showMessage(MessageKind::Info, "Back at line %d; %s more instruction%s can be taken back",
                line + 1, count, plural(static_cast<uint32_t>(left)));
    notePosition();
}

bool noticeMachine() {
    bool changed = dropOldPosition();
    if (machineStop.count != toldStops) {
        toldStops = machineStop.count;
        // A stop the user already undid (F7 in the same frame) is old news.
        if ((cpu.mode & machineStop.cause) != 0) {
            tellStop();
            changed = true;
        }
    }
    // A breakpoint stop, made by the worker or by a frame's step, with the line it stopped at.
    const uint32_t breakSlot = take_breakpoint_stop(&debugger);
    if (breakSlot != NO_SLOT && (cpu.mode & MODE_PAUSE) != 0) {
        showMessage(MessageKind::Info, "Breakpoint at line %d", lineOfSlot(breakSlot * 8) + 1);
        notePosition();
        changed = true;
    }
    changed = noticeWatchHit() || changed;
    // After a stop's news, so that it is not lost under it; the status line shows the stop.
    changed = tellStackSlips() || changed;
    const bool stopped = (cpu.mode & MODE_STOPPED) != 0;
    if (cpu.pc != followedPc && (stopped || speedOf(cpu.mode) != 0)) {
        followedPc = cpu.pc;
        const int32_t line = next_line(&cpu);
        Editor *code = &editors[0];
        const int32_t before = code->scrollTop;
        if (line >= 0 && line < code->lineCount)
            scroll_to_show(code, line, FOLLOW_MARGIN, renderer);
        changed = changed || code->scrollTop != before;
    }
    return changed;
}

void drawMessages() {
    // An open prompt stands in the message line's place.
    if (promptOpen())
        drawPrompt(renderer, &fonts[1], &fonts[2], messageView.screenRect, cursor != 0);
    else
        render_message_line(&messageView, renderer, messageLine, messageKind);
    render_file_list(&fileList, renderer, &fonts[0], &fonts[1], &fonts[2]);
    render_help_screen(&helpScreen, renderer, &fonts[0], &fonts[2]);
}

void initMessages() {
    init_message_line(&messageView, renderer, &fonts[1], &fonts[2], MESSAGE_AT.x, MESSAGE_AT.y,
                      MESSAGE_AT.w, MESSAGE_AT.h);
    init_help_screen(&helpScreen, SCREEN_WIDTH, SCREEN_HEIGHT);
    init_file_list(&fileList, SCREEN_WIDTH, SCREEN_HEIGHT);
    messageLine[0] = '\0';
    messageKind = MessageKind::Info;
    lastAssemblyFailed = false;
    warningCount = 0;
    toldStops = machineStop.count;
    followedPc = cpu.pc;
    toldFullCall = stackSlips.fullCalls > 0;
    toldEmptyRet = stackSlips.emptyRets > 0;
}

void destroyMessages() {
    destroy_message_line(&messageView);
    destroy_help_screen(&helpScreen);
    destroy_file_list(&fileList);
}
