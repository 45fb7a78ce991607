// The message line's layout and drawing.
//
// Reads nothing of the machine: the shell hands it the text and its kind. Draws only from the
// glyph atlases, tinting the white glyphs with the kind's colour while it draws them.
#include "ui/messageline.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr SDL_Color TEXT_COLOURS[3] = {
    {230, 230, 230, 255}, // info: the colour of the other texts
    {255, 190, 40, 255},  // warning: amber
    {255, 90, 80, 255},   // error: red
};

// Greedy word wrap into rows of at most columns characters; false when a word is longer than a
// row or the rows run out.
bool wrap_words(const char *text, int columns, int maxRows, MessageLayout *layout) {
    layout->rows = 0;
    int length = 0; // of the row being filled
    const char *p = text;
    while (*p != '\0') {
        while (*p == ' ')
            p++;
        if (*p == '\0') break;
        const char *end = std::strchr(p, ' ');
        const int word = end != nullptr ? static_cast<int>(end - p) : static_cast<int>(strlen(p));
        if (word > columns) return false;
        if (layout->rows == 0 || length + 1 + word > columns) {
            if (layout->rows == maxRows) return false;
            layout->rows++;
            length = 0;
        } else {
            layout->text[layout->rows - 1][length++] = ' ';
        }
        char *row = layout->text[layout->rows - 1];
        std::memcpy(row + length, p, static_cast<size_t>(word));
        length += word;
        row[length] = '\0';
        p += word;
    }
    return true;
}

// Cuts the text into rows of exactly columns characters (the last one shorter).
bool wrap_characters(const char *text, int columns, int maxRows, MessageLayout *layout) {
    layout->rows = 0;
    const size_t total = strlen(text);
    for (size_t at = 0; at < total; at += static_cast<size_t>(columns)) {
        if (layout->rows == maxRows) return false;
        size_t n = total - at < static_cast<size_t>(columns) ? total - at : size_t(columns);
        std::memcpy(layout->text[layout->rows], text + at, n);
        layout->text[layout->rows][n] = '\0';
        layout->rows++;
    }
    return true;
}

struct Box {
    int columns;
    int rows;
};

Box box_for(int w, int h, int size) {
    const int cell = size + 1;
    Box box{w / cell, h / cell};
    if (box.columns > MESSAGE_MAX_COLUMNS) box.columns = MESSAGE_MAX_COLUMNS;
    if (box.rows > MESSAGE_MAX_ROWS) box.rows = MESSAGE_MAX_ROWS;
    return box;
}

} // namespace

bool layout_message(const char *text, int w, int h, int largeSize, int smallSize,
                    MessageLayout *layout) {
    std::memset(layout, 0, sizeof *layout);
    if (text == nullptr || text[0] == '\0') return true;
    const Box large = box_for(w, h, largeSize);
    const Box small = box_for(w, h, smallSize);
    if (large.columns > 0 && wrap_words(text, large.columns, large.rows, layout)) {
        layout->glyphSize = largeSize;
        return true;
    }
    if (small.columns > 0 && (wrap_words(text, small.columns, small.rows, layout) ||
                              wrap_characters(text, small.columns, small.rows, layout))) {
        layout->glyphSize = smallSize;
        return true;
    }
    std::memset(layout, 0, sizeof *layout);
    return false;
}

SDL_Color message_colour(MessageKind kind) {
    return TEXT_COLOURS[static_cast<int>(kind) < 3 ? static_cast<int>(kind) : 0];
}

void init_message_line(MessageLineView *view, SDL_Renderer *renderer, GlyphAtlas *large,
                       GlyphAtlas *small, int x, int y, int w, int h) {
    std::memset(view, 0, sizeof *view);
    view->screenRect = SDL_Rect{x, y, w, h};
    view->large = large;
    view->small = small;
    view->texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (view->texture == nullptr) {
        std::fprintf(stderr, "Failed to create texture: %s\n", SDL_GetError());
        return;
    }
    SDL_SetTextureBlendMode(view->texture, SDL_BLENDMODE_BLEND);
    // Drawn once empty, so that the first render with an empty text has nothing to do.
    SDL_SetRenderTarget(renderer, view->texture);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
    SDL_RenderClear(renderer);
    SDL_SetRenderTarget(renderer, nullptr);
}

bool update_message_line(MessageLineView *view, SDL_Renderer *renderer, const char *text,
                         MessageKind kind) {
    if (view->texture == nullptr || text == nullptr) return false;
    if (std::strcmp(view->drawn, text) != 0 || view->drawnKind != kind) {
        SDL_Texture *previous = SDL_GetRenderTarget(renderer); // given back at the end
        std::snprintf(view->drawn, sizeof view->drawn, "%s", text);
        view->drawnKind = kind;
        const SDL_Rect &r = view->screenRect;
        layout_message(view->drawn, r.w, r.h, view->large->size, view->small->size, &view->layout);
        SDL_SetRenderTarget(renderer, view->texture);
        SDL_BlendMode blending = SDL_BLENDMODE_BLEND;
        SDL_GetRenderDrawBlendMode(renderer, &blending);
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
        SDL_RenderClear(renderer);
        SDL_SetRenderDrawBlendMode(renderer, blending);
        const MessageLayout &layout = view->layout;
        GlyphAtlas *atlas = layout.glyphSize == view->large->size ? view->large : view->small;
        const int cell = atlas->size + 1;
        const SDL_Color colour = message_colour(kind);
        // The rows stand in the middle of the strip's height.
        int y = (r.h - layout.rows * cell) / 2;
        for (int row = 0; row < layout.rows; row++, y += cell) {
            int x = 0;
            for (const char *c = layout.text[row]; *c != '\0'; c++, x += cell) {
                SDL_Texture *glyph = atlas->textures[static_cast<uint8_t>(*c)];
                if (glyph == nullptr) continue;
                SDL_SetTextureColorMod(glyph, colour.r, colour.g, colour.b);
                SDL_Rect at = {x, y, atlas->size, atlas->size};
                SDL_RenderCopy(renderer, glyph, nullptr, &at);
                SDL_SetTextureColorMod(glyph, 255, 255, 255);
            }
        }
        SDL_SetRenderTarget(renderer, previous);
        return true;
    }
    return false;
}

void render_message_line(MessageLineView *view, SDL_Renderer *renderer, const char *text,
                         MessageKind kind) {
    if (view->texture == nullptr || text == nullptr) return;
    update_message_line(view, renderer, text, kind);
    if (view->drawn[0] != '\0') SDL_RenderCopy(renderer, view->texture, nullptr, &view->screenRect);
}

void destroy_message_line(MessageLineView *view) {
    if (view->texture != nullptr) SDL_DestroyTexture(view->texture);
    view->texture = nullptr;
    view->drawn[0] = '\0';
}
