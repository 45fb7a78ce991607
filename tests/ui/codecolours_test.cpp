// The kind of every character of a source line, as the code editor colours it: a table of
// lines and their kinds, one letter a character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/codecolours.h"

namespace {

// One letter a kind: . plain, M mnemonic, R register, N number, L label, C comment, B bracket.
std::string kindsOf(const char *line, const CodeLabels *labels) {
    std::vector<uint8_t> kinds(std::string(line).size() + 1);
    colour_code_line(line, labels, kinds.data());
    const char letters[] = ".MRNLCB";
    std::string out;
    for (size_t i = 0; line[i] != '\0'; i++)
        out += letters[kinds[i]];
    return out;
}

TEST(CodeColours, EveryKindOfWordGetsItsColourAndWhatTheAssemblerRefusesStaysPlain) {
    const char *const program[] = {"LOOP: INC R1", "START:", "  done : HLT", "; all"};
    CodeLabels labels{};
    collect_code_labels(program, 4, &labels);
    ASSERT_EQ(labels.count, 3);
    struct Case {
        const char *line;
        const char *kinds;
    };
    const Case cases[] = {
        {"LOOP: INC R1", "LLLLL.MMM.RR"},
        {"MOV 5 R63", "MMM.N.RRR"},
        {"MOV R64 R1", "MMM.....RR"}, // no register 64
        {"ADD R1 0X1F", "MMM.RR.NNNN"},
        {"ADD R1 -1", "MMM.RR.NN"},
        {"ADD R1 0XZZ", "MMM.RR....."}, // not a number
        {"MOV [0XDF12] R1", "MMM.BNNNNNNB.RR"},
        {"JMP LOOP ; BACK", "MMM.LLLL.CCCCCC"},
        {"JMP DONE", "MMM.LLLL"},       // the label is defined in lower case
        {"JMP NOWHERE", "MMM........"}, // no label of that name
        {"HTL", "..."},                 // not a mnemonic
        {"; A COMMENT", "CCCCCCCCCCC"},
        {"# ALSO ONE", "CCCCCCCCCC"},
        {"  done : HLT", "..LLLLLL.MMM"},
        {"START:", "LLLLLL"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kindsOf(c.line, &labels), c.kinds) << c.line;
}

TEST(CodeColours, ThePaletteIsLegibleOnBlackAndEveryKindHasItsOwnColour) {
    for (int a = 0; a < CODE_COLOUR_COUNT; a++) {
        const SDL_Color &c = CODE_PALETTE[a];
        EXPECT_GT(c.r + c.g + c.b, 400) << "kind " << a << " too dark on black";
        for (int b = 0; b < a; b++) {
            const SDL_Color &d = CODE_PALETTE[b];
            EXPECT_FALSE(c.r == d.r && c.g == d.g && c.b == d.b) << a << " and " << b;
        }
    }
}

} // namespace
