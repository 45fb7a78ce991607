// The prompt in the message line: its one open instance, its keys, its drawing.
//
// Depends on SDL and the glyph atlases only; what a prompt is for lives in its handler.
#include "app/prompt.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Sizes count the closing zero: a caption shows at most 47 characters, a note 127; snprintf and
// vsnprintf cut what is longer.
constexpr size_t CAPTION_SIZE = 48;
constexpr size_t NOTE_SIZE = 128;
constexpr SDL_Color FIELD = {0, 0, 0, 255};                // the strip behind the prompt
constexpr SDL_Color CAPTION_COLOUR = {150, 200, 255, 255}; // the caption, apart from the text
constexpr SDL_Color TEXT_COLOUR = {255, 255, 255, 255};
constexpr SDL_Color CARET_COLOUR = {0, 255, 255, 128}; // as the editors' caret

struct Prompt {
    bool open = false;
    uint32_t generation = 0; // grows with every prompt opened, so a handler's new one is kept
    char caption[CAPTION_SIZE] = "";
    char text[PROMPT_TEXT_SIZE] = "";
    size_t caret = 0; // index into text, 0 .. strlen(text)
    char note[NOTE_SIZE] = "";
    MessageKind noteKind = MessageKind::Info;
    PromptHandler handler;
};
// After a close the old text and note stay in here until the next openPrompt resets them, so
// readers check open first, as promptText does.
Prompt prompt;

size_t textLength() {
    return std::strlen(prompt.text);
}

// Tells the handler; closes the prompt when it asks to, unless it opened another one.
void tell(PromptAction action) {
    // An action counts only while a prompt with a handler is open; otherwise nothing is told.
    if (!prompt.open || !prompt.handler) return;
    const uint32_t generation = prompt.generation;
    // Calling a copy keeps the running function alive when it calls openPrompt or closePrompt,
    // which both overwrite prompt.handler. The text is copied for the same reason: a new prompt
    // empties prompt.text while the handler may still be reading.
    PromptHandler handler = prompt.handler; // the handler may replace the prompt's own
    char text[PROMPT_TEXT_SIZE];
    std::memcpy(text, prompt.text, sizeof text);
    const bool close = handler(action, text);
    // If prompt 4's handler opens prompt 5 and returns true, the generations differ and prompt 5
    // stays open.
    if (close && prompt.open && prompt.generation == generation) {
        prompt.open = false;
        prompt.handler = nullptr;
    }
}

void edited() {
    // Cleared before the handler runs, so a note it sets in answer to the edit survives.
    prompt.note[0] = '\0';
    tell(PromptAction::Edited);
}

// Inserts the printable ASCII bytes of bytes (up to its zero or a line end) at the caret, as
// far as the text has room; true when any was inserted.
bool insertText(const char *bytes) {
    bool inserted = false;
    for (const char *p = bytes; *p != '\0' && *p != '\n' && *p != '\r'; p++) {
        const auto byte = static_cast<unsigned char>(*p);
        // Bytes are skipped one by one, so the bytes of a UTF-8 character outside ASCII all drop
        // out while the text around them is kept.
        if (byte < 0x20 || byte > 0x7E) continue;
        const size_t length = textLength();
        // Stops at 127 bytes, which leaves the last place for the zero.
        if (length + 1 >= PROMPT_TEXT_SIZE) break;
        // The tail moves with its zero: in "AC" with the caret at 1, two bytes ('C' and the zero)
        // shift right to make room for 'B'.
        std::memmove(prompt.text + prompt.caret + 1, prompt.text + prompt.caret,
                     length - prompt.caret + 1);
        prompt.text[prompt.caret++] = static_cast<char>(byte);
        inserted = true;
    }
    return inserted;
}

// Closes the gap by moving the tail and its zero: "ABC" at 1 moves two bytes and gives "AC". The
// caret is left to the caller.
void removeAt(size_t at) {
    const size_t length = textLength();
    if (at >= length) return;
    std::memmove(prompt.text + at, prompt.text + at + 1, length - at);
}

void takeKey(const SDL_Keysym &key) {
    const bool ctrl = (key.mod & KMOD_CTRL) != 0;
    const bool shift = (key.mod & KMOD_SHIFT) != 0;
    switch (key.sym) {
    case SDLK_RETURN:
    case SDLK_RETURN2:
    case SDLK_KP_ENTER:
        tell(shift ? PromptAction::AcceptBackwards : PromptAction::Accept);
        break;
    case SDLK_ESCAPE:
        // Goes round tell, since a Cancel closes the prompt whatever the handler returns.
        closePrompt();
        break;
    case SDLK_LEFT:
        if (prompt.caret > 0) prompt.caret--;
        break;
    case SDLK_RIGHT:
        if (prompt.caret < textLength()) prompt.caret++;
        break;
    case SDLK_HOME:
        prompt.caret = 0;
        break;
    case SDLK_END:
        prompt.caret = textLength();
        break;
    case SDLK_BACKSPACE:
    case SDLK_KP_BACKSPACE:
        if (prompt.caret > 0) {
            // The caret steps back first, so it names the byte to remove and is already right
            // afterwards.
            removeAt(--prompt.caret);
            edited();
        }
        break;
    case SDLK_DELETE:
        if (prompt.caret < textLength()) {
            removeAt(prompt.caret);
            edited();
        }
        break;
    case SDLK_v:
        // Without Ctrl the key does nothing here; the letter arrives as its own SDL_TEXTINPUT
        // event.
        if (ctrl && SDL_HasClipboardText()) {
            char *clip = SDL_GetClipboardText();
            const bool inserted = clip != nullptr && insertText(clip);
            // SDL hands over an allocated string, so it is freed here, before a handler can run.
            SDL_free(clip);
            if (inserted) edited();
        }
        break;
    default:
        break;
    }
}

// Glyph cells of one atlas in the strip.
struct Fit {
    const GlyphAtlas *atlas;
    int columns;
    int rows;
};

Fit fitFor(const GlyphAtlas *atlas, SDL_Rect area) {
    // Each glyph takes one pixel of spacing: 12-pixel glyphs make 13-pixel cells, so a strip 400
    // wide holds 30 columns.
    const int cell = atlas->size + 1;
    return {atlas, area.w / cell, area.h / cell};
}

void drawGlyphs(SDL_Renderer *renderer, const GlyphAtlas *atlas, const char *text, size_t count,
                int x, int y, SDL_Color colour) {
    const int cell = atlas->size + 1;
    for (size_t i = 0; i < count && text[i] != '\0'; i++, x += cell) {
        SDL_Texture *glyph = atlas->textures[static_cast<unsigned char>(text[i])];
        // A character without a glyph still uses up its cell, which keeps the text in step with
        // the caret.
        if (glyph == nullptr) continue;
        SDL_SetTextureColorMod(glyph, colour.r, colour.g, colour.b);
        const SDL_Rect at = {x, y, atlas->size, atlas->size};
        SDL_RenderCopy(renderer, glyph, nullptr, &at);
        // The colour is stored in the texture, which others draw from too, so it goes back to
        // white after each glyph.
        SDL_SetTextureColorMod(glyph, 255, 255, 255);
    }
}

} // namespace

void openPrompt(const char *caption, const char *initial, PromptHandler handler) {
    if (prompt.open) closePrompt();
    prompt.open = true;
    prompt.generation++;
    std::snprintf(prompt.caption, sizeof prompt.caption, "%s", caption != nullptr ? caption : "");
    prompt.text[0] = '\0';
    prompt.caret = 0;
    // Takes the same filter and limit as typing and leaves the caret at the end. It needs the
    // empty text and zero caret set above, and tells no Edited.
    if (initial != nullptr) insertText(initial);
    prompt.note[0] = '\0';
    prompt.noteKind = MessageKind::Info;
    prompt.handler = std::move(handler);
}

bool promptOpen() {
    return prompt.open;
}

void closePrompt() {
    if (!prompt.open) return;
    // The prompt is fully closed before its handler hears Cancel, so a prompt opened by that
    // handler stays open and a nested closePrompt returns at once.
    PromptHandler handler = std::move(prompt.handler);
    char text[PROMPT_TEXT_SIZE];
    std::memcpy(text, prompt.text, sizeof text);
    prompt.open = false;
    prompt.handler = nullptr;
    if (handler) handler(PromptAction::Cancel, text);
}

const char *promptText() {
    return prompt.open ? prompt.text : "";
}

void setPromptNote(MessageKind kind, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(prompt.note, sizeof prompt.note, format, args);
    va_end(args);
    prompt.noteKind = kind;
}

bool promptTakes(const SDL_Event *event) {
    if (!prompt.open) return false;
    switch (event->type) {
    case SDL_KEYDOWN:
        takeKey(event->key.keysym);
        return true;
    case SDL_TEXTINPUT:
        // The event counts as taken even when nothing could be inserted, but the handler hears
        // Edited only after a real change.
        if (insertText(event->text.text)) edited();
        return true;
    case SDL_KEYUP:
    case SDL_TEXTEDITING:
        return true;
    default:
        return false;
    }
}

void drawPrompt(SDL_Renderer *renderer, const GlyphAtlas *large, const GlyphAtlas *small,
                SDL_Rect area, bool caretOn) {
    if (!prompt.open) return;
    SDL_BlendMode blending = SDL_BLENDMODE_BLEND;
    SDL_GetRenderDrawBlendMode(renderer, &blending);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(renderer, FIELD.r, FIELD.g, FIELD.b, FIELD.a);
    SDL_RenderFillRect(renderer, &area);
    // The caller's blend mode is back before the glyphs and caret are drawn; the caret's alpha of
    // 128 shows through only if that mode blends.
    SDL_SetRenderDrawBlendMode(renderer, blending);

    // The 12-pixel glyphs while caption, text and caret fit in a row, else the 8-pixel ones;
    // a text longer still shows the part around the caret.
    const size_t captionLength = std::strlen(prompt.caption);
    const size_t length = textLength();
    const bool noted = prompt.note[0] != '\0';
    Fit fit = fitFor(large, area);
    // The extra cells are the gap after the caption and the caret at the text's end: "Find:" with
    // 10 typed characters needs 5 + 1 + 10 + 1 = 17 columns.
    if (int(captionLength + 1 + length + 1) > fit.columns || fit.rows < (noted ? 2 : 1))
        fit = fitFor(small, area);
    const int cell = fit.atlas->size + 1;
    // With room for a single row even in the chosen glyphs, the note is left out and the text
    // keeps the row.
    const int rows = noted && fit.rows >= 2 ? 2 : 1;
    const int top = area.y + (area.h - rows * cell) / 2 + 1;
    const int left = area.x + 2;
    drawGlyphs(renderer, fit.atlas, prompt.caption, captionLength, left, top, CAPTION_COLOUR);
    const int room = fit.columns - int(captionLength) - 2; // text cells beside the caption
    size_t first = 0;
    // Scrolls just enough to keep the caret in the last cell: with room 23 and the caret at 40,
    // first is 18 and the caret lands in cell 22.
    if (room > 0 && int(prompt.caret) > room - 1) first = prompt.caret - size_t(room - 1);
    const int textX = left + int(captionLength + 1) * cell;
    if (room > 0)
        drawGlyphs(renderer, fit.atlas, prompt.text + first, size_t(room), textX, top, TEXT_COLOUR);
    if (caretOn && room > 0) {
        const SDL_Rect caret = {textX + int(prompt.caret - first) * cell, top, fit.atlas->size,
                                fit.atlas->size};
        SDL_SetRenderDrawColor(renderer, CARET_COLOUR.r, CARET_COLOUR.g, CARET_COLOUR.b,
                               CARET_COLOUR.a);
        SDL_RenderFillRect(renderer, &caret);
    }
    if (rows == 2)
        drawGlyphs(renderer, fit.atlas, prompt.note, size_t(fit.columns), left, top + cell,
                   message_colour(prompt.noteKind));
}

std::string promptPicture(bool caretOn) {
    if (!prompt.open) return "";
    std::string picture = prompt.caption;
    picture += '\n';
    picture += prompt.text;
    picture += '\n';
    picture += std::to_string(prompt.caret);
    picture += caretOn ? "+\n" : "-\n";
    // The kind is part of the picture because it sets the note's colour: the same words in another
    // kind must be drawn again.
    picture += std::to_string(static_cast<int>(prompt.noteKind));
    picture += prompt.note;
    return picture;
}
