// The pointer over the two panes: clicks that place the caret and give the focus, drags and
// clicks that select, clicks beside a code line that set its breakpoint, and the wheel.
//
// UI thread only, inside the event drain with cpu_mutex held. A press and a drag are taken where
// their events say (SDL's renderer gives their positions on the canvas, through the window's
// scaling and letterbox, in the window and in the page alike), so a quick click lands where it
// was made even when the pointer moved on before the frame; the wheel, whose event carries no
// position, reads the pointer's (pointerOnCanvas, as the switch banks' clicks do).
#include <SDL.h>
#include <algorithm>
#include <cstring>

#include "app/main.h"
#include "ui/textedits.h"

namespace {

constexpr int WHEEL_LINES = 3; // lines a notch of the wheel scrolls
constexpr int FRAME = 6;       // the focus frame round a pane, which belongs to the pane

int dragPane = -1; // the pane a left button press began in, while the button is held

bool inside(SDL_Point p, const SDL_Rect &r) {
    return SDL_PointInRect(&p, &r) == SDL_TRUE;
}

// The pane under a point: the pane with its focus frame, and for the code editor the margin
// left of it, where the line numbers stand; -1 over neither.
int paneAt(SDL_Point p) {
    for (int i = 0; i < 2; i++) {
        const SDL_Rect &s = *editors[i].screenRect;
        const int left = i == 0 ? 0 : s.x - FRAME;
        const SDL_Rect bounds{left, s.y - FRAME, s.x + s.w + FRAME - left, s.h + 2 * FRAME};
        if (inside(p, bounds)) return i;
    }
    return -1;
}

// Moves the caret of a pane to place; the memory view dumps the rows of its new position.
void placeCaret(int pane, EditorPlace place) {
    move_cursor(&editors[pane], place.line, place.column, false, renderer);
    if (pane == 1) updateState(false);
}

void press(int pane, SDL_Point p, int clicks) {
    Editor *editor = &editors[pane];
    activeEditorIndex = pane;
    // A click on the frame counts as one on the row beside it.
    const SDL_Rect &screen = *editor->screenRect;
    p.y = std::clamp(p.y, screen.y + 1, screen.y + screen.h - 2);
    int32_t row = 0;
    const EditorPlace at = editor_place_at(editor, p.x, p.y, &row);
    // Left of the code editor's text (its margin, the breakpoint tab, the line number): the
    // line's breakpoint, as F2 on it.
    if (pane == 0 && p.x < editor->screenRect->x + 2) {
        const int32_t line = editor->scrollTop + row;
        if (row >= 0 && row < editor->visibleLines && line < editor->lineCount)
            toggleLineBreakpoint(line);
        return;
    }
    if (pane == 1) {
        // The memory view is read-only and selects nothing: the caret follows the pointer.
        placeCaret(1, at);
        dragPane = 1;
        return;
    }
    const EditorPlace caret{editor->cursorLine, editor->cursorColumn};
    if (clicks >= 3) {
        // The line, with its line end when a line follows.
        const bool last = at.line + 1 >= editor->lineCount;
        const auto length = static_cast<int32_t>(std::strlen(editor->lines[at.line].text));
        anchorSelection({at.line, 0});
        placeCaret(0, last ? EditorPlace{at.line, length} : EditorPlace{at.line + 1, 0});
        return;
    }
    if (clicks == 2) {
        EditorPlace from;
        EditorPlace to;
        editor_word_at(editor, at, &from, &to);
        anchorSelection(from);
        placeCaret(0, to);
        return;
    }
    EditorPlace anchor;
    if ((SDL_GetModState() & KMOD_SHIFT) != 0) {
        // Shift+click stretches the selection from where it began (or from the caret).
        if (!selectionAnchor(&anchor)) anchorSelection(caret);
    } else {
        anchorSelection(at); // a drag from here selects
    }
    placeCaret(0, at);
    dragPane = 0;
}

void drag(SDL_Point p) {
    Editor *editor = &editors[dragPane];
    const EditorPlace at = editor_place_at(editor, p.x, p.y, nullptr);
    if (at.line == editor->cursorLine && at.column == editor->cursorColumn) return;
    placeCaret(dragPane, at);
}

// Scrolls a pane by lines (negative: up), within the content, leaving the caret where it is.
void scroll(int pane, int lines) {
    Editor *editor = &editors[pane];
    const int32_t limit = std::max(editor->lineCount - editor->visibleLines, 0);
    const int32_t top = std::clamp(editor->scrollTop + lines, 0, limit);
    if (top == editor->scrollTop) return;
    editor->scrollTop = top;
    generate_string_display(editor, renderer);
    if (pane == 1) updateState(false);
}

} // namespace

bool pointerEvent(const SDL_Event *event) {
    switch (event->type) {
    case SDL_MOUSEBUTTONDOWN: {
        if (event->button.button != SDL_BUTTON_LEFT) return false;
        const SDL_Point p{event->button.x, event->button.y};
        const int pane = paneAt(p);
        dragPane = -1;
        if (pane < 0) return false;
        cursor = 1; // the caret shows at once where it lands
        press(pane, p, event->button.clicks);
        return true;
    }
    case SDL_MOUSEBUTTONUP:
        if (event->button.button == SDL_BUTTON_LEFT) dragPane = -1;
        return false;
    case SDL_MOUSEMOTION:
        // A button let go outside the window ends the drag without a button-up.
        if ((event->motion.state & SDL_BUTTON_LMASK) == 0) dragPane = -1;
        if (dragPane < 0) return false;
        cursor = 1;
        drag({event->motion.x, event->motion.y});
        return true;
    case SDL_MOUSEWHEEL: {
        const int pane = paneAt(pointerOnCanvas());
        if (pane < 0) return false;
        int notches = event->wheel.y;
        if (event->wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
        scroll(pane, -notches * WHEEL_LINES);
        return true;
    }
    default:
        return false;
    }
}
