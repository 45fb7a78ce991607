// The prompt: one line of typed text asked for in the message line, behind a caption ("Find:",
// "Go to line:"), with its own caret, until Enter gives it to whoever asked or Escape takes it
// back.
//
// While a prompt is open it takes the keyboard: key-down and text events go to it (as a
// keyboard sends them, a key-down before the text of the same key), and nothing else sees
// them; the other events (a click, a window event, a quit) pass. It draws over the message
// line from the window's own glyph atlases. UI thread only; it touches neither the editors nor
// the machine: what the text is for is the business of the handler given when it was opened.
//
//   +------------------------------------------+   the message line's strip
//   | Find: LOOP_                              |   caption, text, caret (12-pixel glyphs,
//   | not found                                |   8-pixel when long); a note below it
//   +------------------------------------------+
#pragma once

#include <SDL.h>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ui/font.h"
#include "ui/messageline.h"

constexpr size_t PROMPT_TEXT_SIZE = 128; // the typed text holds at most 127 bytes

// What the user did with the prompt.
enum class PromptAction : uint8_t {
    Accept,          // Enter (or Keypad Enter)
    AcceptBackwards, // Shift+Enter
    Cancel,          // Escape, or the prompt closed by the program (closePrompt)
    Edited,          // the text changed (typing, Backspace, Delete, a paste)
};

// Told every action with the text as it stands; returns true when the prompt is to close
// (after a Cancel it closes whatever is returned). A handler may open a new prompt or set the
// note of this one.
using PromptHandler = std::function<bool(PromptAction action, const char *text)>;

// Opens the prompt with a caption and a text to start from (caret at its end), replacing one
// that is open (that one is told Cancel first). initial may be nullptr; both are cut to fit.
void openPrompt(const char *caption, const char *initial, PromptHandler handler);
// Whether a prompt is open.
bool promptOpen();
// Closes the open prompt as Escape does (its handler is told Cancel); nothing when none is.
void closePrompt();
// The text typed so far ("" when no prompt is open).
const char *promptText();
// A short note shown under the text (what the last Enter found), in the kind's colour; cleared
// by the next edit of the text. Formatted like printf, cut to 127 characters.
[[gnu::format(printf, 2, 3)]] void setPromptNote(MessageKind kind, const char *format, ...);

// Hands an event to the open prompt: true when the prompt took it (the event must then do
// nothing else). Key-downs and text inputs are taken while a prompt is open, key-ups too.
// Inside the prompt: printable ASCII is typed at the caret; Left, Right, Home, End,
// Backspace, Delete move and edit; Ctrl+V pastes the clipboard's first line; Enter accepts,
// Shift+Enter accepts backwards, Escape cancels; every other key does nothing.
bool promptTakes(const SDL_Event *event);

// Draws the open prompt over area (the message line's strip): a dark background, the caption,
// the text and, with caretOn, the caret; then the note. large and small are the 12- and
// 8-pixel atlases. Draws nothing while no prompt is open.
void drawPrompt(SDL_Renderer *renderer, const GlyphAtlas *large, const GlyphAtlas *small,
                SDL_Rect area, bool caretOn);
// Everything drawPrompt's picture depends on, as one text ("" when no prompt is open), so a
// frame can tell whether the prompt's strip must be drawn again.
std::string promptPicture(bool caretOn);
