// The committed pixel font as the program sees it: opened with SDL_ttf at the three atlas sizes
// and rendered one byte at a time with the solid renderer, compared with the hand-drawn table it
// was generated from.
//
// Needs no display: the font library renders into plain surfaces.
#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int GRID = 8;
constexpr int NOTDEF = -1; // table key of the box drawn for characters without a glyph
using Glyph = std::array<std::string, GRID>;

// Reads the glyph table: a header line (".notdef" or a hex code) followed by 8 rows of '#'/'.'.
std::map<int, Glyph> readTable(const char *path) {
    std::ifstream in(path);
    std::map<int, Glyph> table;
    std::string line;
    int key = 0;
    int row = GRID;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == ';') continue;
        if (row < GRID) {
            table[key][row++] = line;
            continue;
        }
        std::string token = line.substr(0, line.find(' '));
        key = token == ".notdef" ? NOTDEF : std::stoi(token, nullptr, 16);
        row = 0;
    }
    return table;
}

const std::map<int, Glyph> &table() {
    static const std::map<int, Glyph> t = readTable(ORLET_GLYPH_TABLE_PATH);
    return t;
}

struct Rendered {
    SDL_Surface *surface = nullptr;
    explicit Rendered(TTF_Font *font, int byte) {
        const char text[2] = {static_cast<char>(byte), '\0'};
        surface = TTF_RenderText_Solid(font, text, SDL_Color{255, 255, 255, 255});
    }
    ~Rendered() { SDL_FreeSurface(surface); }
    Rendered(const Rendered &) = delete;
    Rendered &operator=(const Rendered &) = delete;

    // The solid renderer writes palette index 0 for the background and 1 for the glyph.
    bool lit(int x, int y) const {
        const auto *pixels = static_cast<const Uint8 *>(surface->pixels);
        return pixels[y * surface->pitch + x] != 0;
    }
};

// The table cell a pixel of an S-pixel glyph shows, or -1 when the pixel's centre lies exactly
// on a cell edge (at 12 pixels a cell is 1.5 pixels wide) and so may go either way.
int cellOf(int pixel, int size) {
    const int twiceCentre = (2 * pixel + 1) * GRID; // centre * 2 * size, in cells
    if (twiceCentre % (2 * size) == 0) return -1;
    return twiceCentre / (2 * size);
}

// Compares a rendered glyph with its table entry; returns the rows that differ, drawn as
// "expected | rendered", or an empty string when every decidable pixel agrees.
std::string differences(const Rendered &r, const Glyph &glyph, int size) {
    std::string picture;
    bool differs = false;
    for (int y = 0; y < size; ++y) {
        std::string want, got;
        for (int x = 0; x < size; ++x) {
            const int cx = cellOf(x, size), cy = cellOf(y, size);
            const bool l = r.lit(x, y);
            got += l ? '#' : '.';
            if (cx < 0 || cy < 0) {
                want += '?';
                continue;
            }
            const bool expect = glyph[cy].at(cx) == '#';
            want += expect ? '#' : '.';
            differs |= expect != l;
        }
        picture += want + " | " + got + "\n";
    }
    return differs ? picture : std::string();
}

class FontAtSize : public testing::TestWithParam<int> {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(TTF_Init(), 0) << TTF_GetError(); }
    static void TearDownTestSuite() { TTF_Quit(); }
    void SetUp() override {
        font = TTF_OpenFont(ORLET_FONT_PATH, GetParam());
        ASSERT_NE(font, nullptr) << ORLET_FONT_PATH << ": " << TTF_GetError();
    }
    void TearDown() override {
        if (font) TTF_CloseFont(font);
    }
    TTF_Font *font = nullptr;
};

TEST_P(FontAtSize, LineHeightIsThePixelSizeWithNothingBelowTheCell) {
    const int size = GetParam();
    EXPECT_EQ(TTF_FontHeight(font), size);
    EXPECT_EQ(TTF_FontAscent(font), size);
    EXPECT_EQ(TTF_FontDescent(font), 0);
    EXPECT_EQ(TTF_FontLineSkip(font), size);
    EXPECT_NE(TTF_FontFaceIsFixedWidth(font), 0);
}

TEST_P(FontAtSize, EveryPrintableCharacterRendersAsASquareCell) {
    const int size = GetParam();
    for (int c = 0x20; c <= 0x7E; ++c) {
        Rendered r(font, c);
        ASSERT_NE(r.surface, nullptr) << "char 0x" << std::hex << c << ": " << TTF_GetError();
        EXPECT_EQ(r.surface->w, size) << "width of char 0x" << std::hex << c;
        EXPECT_EQ(r.surface->h, size) << "height of char 0x" << std::hex << c;
        EXPECT_EQ(r.surface->format->BytesPerPixel, 1) << "char 0x" << std::hex << c;
    }
}

// At 8 pixels a table cell is one pixel, at 16 a 2 x 2 block; at 12 the pixels whose centres
// fall inside a cell match it and only those straddling a cell edge are left open.
TEST_P(FontAtSize, PrintableGlyphsShowTheirTablePixels) {
    const int size = GetParam();
    ASSERT_EQ(table().size(), 0x7E - 0x20 + 2u) << "glyph table " << ORLET_GLYPH_TABLE_PATH;
    for (int c = 0x20; c <= 0x7E; ++c) {
        Rendered r(font, c);
        ASSERT_NE(r.surface, nullptr) << TTF_GetError();
        ASSERT_EQ(r.surface->w, size);
        ASSERT_EQ(r.surface->h, size);
        EXPECT_EQ(differences(r, table().at(c), size), "")
            << "char '" << static_cast<char>(c) << "' at " << size << " px, expected | rendered";
    }
}

TEST_P(FontAtSize, SpaceIsBlank) {
    const int size = GetParam();
    Rendered r(font, ' ');
    ASSERT_NE(r.surface, nullptr) << TTF_GetError();
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            ASSERT_FALSE(r.lit(x, y)) << "pixel " << x << "," << y;
}

// Control codes, DEL and the Latin-1 range (which the solid renderer reads as code points
// 0x80-0xFF) have no glyph of their own and draw the outlined box. Two Latin-1 bytes are the
// library's own: the no-break space, 160, is drawn as a space, and the soft hyphen, 173, gets
// no width at all, which is why the atlas makes a blank cell for it.
TEST_P(FontAtSize, BytesWithoutAGlyphDrawTheBox) {
    const int size = GetParam();
    for (int byte = 1; byte <= 255; ++byte) {
        if ((byte >= 0x20 && byte <= 0x7E) || byte == 160 || byte == 173) continue;
        Rendered r(font, byte);
        ASSERT_NE(r.surface, nullptr) << "byte " << byte << ": " << TTF_GetError();
        EXPECT_EQ(r.surface->h, size) << "height of byte " << byte;
        ASSERT_EQ(r.surface->w, size) << "width of byte " << byte;
        EXPECT_EQ(differences(r, table().at(NOTDEF), size), "")
            << "byte " << byte << " at " << size << " px, expected | rendered";
    }
}

INSTANTIATE_TEST_SUITE_P(AtlasSizes, FontAtSize, testing::Values(16, 12, 8),
                         [](const testing::TestParamInfo<int> &p) {
                             return std::to_string(p.param) + "px";
                         });

// The one-pixel gap: column 7 is dark in every glyph, and row 7 is dark except in the glyphs
// that reach below the baseline row, so neighbouring cells never touch.
TEST(GlyphTable, GlyphsKeepTheGapColumnAndRowDark) {
    const std::string descenders = "gjpqy,;_";
    for (const auto &[key, glyph] : table()) {
        for (int y = 0; y < GRID; ++y)
            EXPECT_EQ(glyph[y].at(GRID - 1), '.') << "glyph 0x" << std::hex << key << " row " << y;
        const bool mayDescend =
            key > 0 && descenders.find(static_cast<char>(key)) != std::string::npos;
        if (!mayDescend) {
            EXPECT_EQ(glyph[GRID - 1], std::string(GRID, '.')) << "glyph 0x" << std::hex << key;
        }
    }
}

// Characters that a memory dump or a listing puts side by side must not look alike.
TEST(GlyphTable, LookAlikeCharactersDifferInSeveralPixels) {
    constexpr std::array<std::pair<char, char>, 12> pairs{{{'0', 'O'},
                                                           {'0', 'D'},
                                                           {'D', 'O'},
                                                           {'8', 'B'},
                                                           {'1', 'l'},
                                                           {'1', 'I'},
                                                           {'l', 'I'},
                                                           {'l', '|'},
                                                           {'5', 'S'},
                                                           {'2', 'Z'},
                                                           {'6', 'G'},
                                                           {'g', 'q'}}};
    for (const auto &[a, b] : pairs) {
        int distance = 0;
        for (int y = 0; y < GRID; ++y)
            for (int x = 0; x < GRID; ++x)
                distance += table().at(a)[y][x] != table().at(b)[y][x];
        EXPECT_GE(distance, 4) << "'" << a << "' and '" << b << "' differ in " << distance
                               << " pixels";
    }
}

} // namespace
