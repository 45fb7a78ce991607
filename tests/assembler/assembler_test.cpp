// The assembler on its own: line reading and preparation, operand parsing, the label table, and
// the bytes, line map, program size and messages that completePass leaves in a machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "assembler/assembler.h"
#include "tests/support/assembly.h"

namespace {

using orlet_test::assemble;
using orlet_test::machine;
using orlet_test::Outcome;
using orlet_test::slotBytes;

// Marks every slot a short test can reach, so that bytes the assembler does not write show up.
constexpr uint8_t UNWRITTEN = 0xEE;
// Covers the first 64 slots of eight bytes; anything beyond keeps what an earlier test left there.
// The filler survives only if the following assemble call passes 0 as its second argument, because
// a pass with reset clears memory first.
void fillProgramArea() {
    std::memset(machine().memory, UNWRITTEN, 64 * 8);
}

// The expected slot: the given bytes, then untouched filler up to eight bytes.
std::vector<uint8_t> slotOf(std::vector<uint8_t> bytes) {
    // For example {3, 5, 1} becomes 3, 5, 1 and five bytes of 0xEE. A list longer than eight would
    // be cut to eight without notice, so an expected row must not exceed one slot.
    bytes.resize(8, UNWRITTEN);
    return bytes;
}

// ---- readLine, trim, case conversion --------------------------------------------------------

TEST(ReadLine, SplitsALineOfThreeHundredCharactersInto255And45) {
    // The two markers sit on either side of the cut: index 254 is the last character that fits
    // beside the terminator, index 255 the first that must wait for the next call. A cut one
    // character too early or too late would move one of them.
    std::string source(300, 'A');
    source[254] = 'B';
    source[255] = 'C';
    char buffer[SOURCE_LINE_SIZE];
    const char *next = readLine(source.c_str(), buffer, SOURCE_LINE_SIZE);
    EXPECT_EQ(std::strlen(buffer), 255u);
    EXPECT_EQ(buffer[254], 'B');
    // The returned pointer addresses the first unread character, so feeding it back in continues
    // the line without a gap or an overlap.
    EXPECT_EQ(next, source.c_str() + 255);
    next = readLine(next, buffer, SOURCE_LINE_SIZE);
    EXPECT_EQ(std::string(buffer), 'C' + std::string(44, 'A'));
    EXPECT_EQ(*next, '\0');
}

// The carriage return is at index 8 and the line feed at index 9, so the next line starts at
// offset 10 and the text ends at offset 13. At the terminator the pointer stays where it is and
// the buffer becomes empty, so a caller that loops has to test for the terminator itself.
TEST(ReadLine, StopsAfterTheLineFeedAndKeepsCarriageReturns) {
    const char *source = "MOV 1 R1\r\nHLT";
    char buffer[SOURCE_LINE_SIZE];
    const char *next = readLine(source, buffer, SOURCE_LINE_SIZE);
    EXPECT_STREQ(buffer, "MOV 1 R1\r");
    EXPECT_EQ(next, source + 10);
    next = readLine(next, buffer, SOURCE_LINE_SIZE);
    EXPECT_STREQ(buffer, "HLT");
    EXPECT_EQ(next, source + 13);
    next = readLine(next, buffer, SOURCE_LINE_SIZE);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(next, source + 13);
}

// Here the buffer is already full when the line feed at index 255 comes up. It still has to be
// consumed with the line; left behind, it would be read as an extra empty line and shift the line
// numbers after it.
TEST(ReadLine, ALineThatFillsTheBufferExactlyConsumesItsLineFeed) {
    std::string source = std::string(255, 'A') + "\nB";
    char buffer[SOURCE_LINE_SIZE];
    const char *next = readLine(source.c_str(), buffer, SOURCE_LINE_SIZE);
    EXPECT_EQ(std::strlen(buffer), 255u);
    EXPECT_STREQ(next, "B") << "no empty line may appear between the two";
}

// A size of 4 means three characters and the terminator, filling indexes 0 to 3. The X at index 4
// lies inside the array but outside the stated size, so it reveals a write past the limit. With
// size 0 there is no room even for a terminator, and the source pointer must come back unmoved.
TEST(ReadLine, HonoursASmallBufferAndNeverWritesPastIt) {
    char buffer[6];
    std::memset(buffer, 'X', sizeof buffer);
    const char *next = readLine("ABCDEF", buffer, 4);
    EXPECT_STREQ(buffer, "ABC");
    EXPECT_EQ(buffer[4], 'X');
    EXPECT_STREQ(next, "DEF");
    EXPECT_STREQ(readLine("ABC", buffer, 0), "ABC");
}

// trim edits its argument in place, so string literals cannot be passed to it directly; the loop
// copies each text into a writable buffer first. White space inside the text stays as it is, as
// the last row shows.
TEST(Trim, RemovesTheSixWhiteSpaceBytesFromBothEnds) {
    struct Case {
        const char *text;
        const char *trimmed;
    };
    const Case cases[] = {
        {"  MOV 1 R1  ", "MOV 1 R1"},
        {"\t\v\f\r\n NOP R1 \n\r", "NOP R1"},
        {"    ", ""},
        {"", ""},
        {"x", "x"},
        {"\xA0NOP\x85", "\xA0NOP\x85"}, // bytes 0x80..0xFF are never white space
        {"\x01NOP\x1F", "\x01NOP\x1F"}, // nor are other control bytes
        {" a \t b ", "a \t b"},
    };
    for (const Case &c : cases) {
        char buffer[64];
        // The copy has no length check, so a new row must stay below 64 characters including its
        // terminator.
        std::strcpy(buffer, c.text);
        trim(buffer);
        EXPECT_STREQ(buffer, c.trimmed) << "trimming '" << c.text << "'";
    }
}

// Turning the carriage return into a space lets a line with Windows line ends lose it as ordinary
// white space. The x of a hexadecimal prefix is a letter too, so 0xff becomes 0XFF, a form that
// parseImmediate also accepts. The byte 0xE9 stays, although it is a letter in some character
// sets.
TEST(CaseConversion, UpperCaseTurnsLettersAndCarriageReturnsOnly) {
    char text[] = "mov r1, [0xff]\r\xe9z\x7f";
    toUpperCase(text);
    EXPECT_STREQ(text, "MOV R1, [0XFF] \xe9Z\x7f");
}

TEST(CaseConversion, LowerCaseTurnsLettersOnly) {
    // '@' and '[' are the ASCII neighbours of 'A' and 'Z', so a range test that is off by one
    // would change one of them. Unlike the upper-case conversion, this one leaves the carriage
    // return alone.
    char text[] = "MOV R1\r\xC9Z@[";
    toLowerCase(text);
    EXPECT_STREQ(text, "mov r1\r\xC9z@[");
}

// ---- parseRegister, parseImmediate, getOpcode, resolveALU -----------------------------------

TEST(ParseRegister, ReadsRAndADecimalNumberUpTo63) {
    struct Case {
        const char *text;
        int32_t reg;
    };
    // The number after R is read up to the first character that does not fit, which is why "R1,"
    // gives 1 and "RX", with no digits at all, gives 0. A first character other than R, a negative
    // number or one above 63 gives -1. The twenty-digit rows check that an overlong number is
    // refused and does not wrap round into the range 0 to 63.
    const Case cases[] = {
        {"R0", 0},
        {"r63", 63},
        {"R64", -1},
        {"R", 0},
        {"X1", -1},
        {"RX", 0},
        {"R-1", -1},
        {"R1,", 1},
        {"R+5", 5},
        {"R007", 7},
        {"", -1},
        {"5", -1},
        {"R12abc", 12},
        {"R99999999999999999999", -1},
        {"R-99999999999999999999", -1},
        {"[R1]", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseRegister(c.text), c.reg) << "register text '" << c.text << "'";
}

TEST(ParseImmediate, ReadsDecimalSignedAndHexadecimalModulo65536) {
    struct Case {
        const char *text;
        uint16_t value;
    };
    // Without a 0x prefix the number is decimal even with a leading zero, so "010" is 10; the
    // address operands further down read the same text as octal 8. Reduction to 16 bits gives
    // 70000 - 65536 = 4464 and -70000 + 131072 = 61072. The twenty nines are 10^20 - 1, and 10^20
    // is a multiple of 65536, which leaves 65535. Text without a number gives 0, so the result
    // alone cannot tell "ABC" from "0".
    const Case cases[] = {
        {"200", 200},
        {"300", 300},
        {"-1", 0xFFFF},
        {"+7", 7},
        {"0x1F", 31},
        {"0X1F", 31},
        {"0x-1", 0xFFFF},
        {"0x+10", 16},
        {"010", 10},
        {"ABC", 0},
        {"0x", 0},
        {"5,", 5},
        {"0xff", 255},
        {"0xFFFF", 0xFFFF},
        {"0x10000", 0},
        {"65536", 0},
        {"70000", 4464},
        {"-32768", 0x8000},
        {"-70000", 61072},
        {"0x+", 0},
        {"0xG1", 0},
        {"", 0},
        {"\xFF", 0},
        {"R5", 0},
        {"99999999999999999999", 65535}, // the number modulo 2^16, however long
        {"0x-0x10", 0xFFF0},             // a prefix after the sign, as the scanner reads it
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseImmediate(c.text), c.value) << "immediate text '" << c.text << "'";
}

// The result has three kinds of value. Zero and above is a finished opcode, -1 is an unknown
// mnemonic, and -2 and below names a family whose opcode depends on the operands: ADD gives -3,
// which becomes 9 or 10 once its second operand is known. NOP is 0, so a caller has to compare
// with -1 and not test for zero.
TEST(GetOpcode, KnowsEveryMnemonicWhateverItsCase) {
    struct Case {
        const char *mnemonic;
        int32_t code;
    };
    const Case cases[] = {
        {"NOP", 0},   {"BRK", 1},     {"HLT", 2},     {"MOV", -2},   {"SWAP", 7},   {"SWAPN", 8},
        {"ADD", -3},  {"SUB", -4},    {"MUL", -5},    {"DIV", -6},   {"MOD", -7},   {"NEG", 19},
        {"AND", -8},  {"OR", -9},     {"XOR", -10},   {"NOT", 26},   {"SHL", 27},   {"SHR", 28},
        {"SAR", 29},  {"JMP", -11},   {"INC", -12},   {"DEC", -13},  {"CMP", 36},   {"JE", 37},
        {"JNE", 38},  {"JMPBS", -14}, {"JMPBC", -15}, {"BITS", -16}, {"BITC", -17}, {"JG", 47},
        {"JL", 48},   {"JGE", 49},    {"JLE", 50},    {"CALL", 51},  {"RET", 52},   {"mov", -2},
        {"Mov", -2},  {"jmpbs", -14}, {"JMPB", -1},   {"NOPE", -1},  {"", -1},      {"B:", -1},
        {"NO P", -1},
    };
    for (const Case &c : cases) {
        char buffer[MNEMONIC_SIZE];
        // getOpcode rewrites its argument, so it needs a writable buffer. The rows have to fit
        // MNEMONIC_SIZE, as the copy does not check.
        std::strcpy(buffer, c.mnemonic);
        EXPECT_EQ(getOpcode(buffer), c.code) << "mnemonic '" << c.mnemonic << "'";
    }
}

// The conversion takes place even when the lookup fails. Messages about unknown instructions
// further down show the same capitals: "foo r1" is reported as FOO.
TEST(GetOpcode, LeavesTheUpperCaseFormInTheCallersBuffer) {
    char buffer[MNEMONIC_SIZE] = "jmpb";
    EXPECT_EQ(getOpcode(buffer), -1);
    EXPECT_STREQ(buffer, "JMPB");
    std::strcpy(buffer, "jMpBs");
    EXPECT_EQ(getOpcode(buffer), -14);
    EXPECT_STREQ(buffer, "JMPBS");
}

// resolveMOV takes the destination first, the reverse of the source text, where the source comes
// first. So "MOV R1 [0x100]" corresponds to ("[0x100]", "R1") and gets 5, the store. A bracketed
// destination wins over whatever the source is, which is why two memory operands also give 5.
TEST(ResolveForms, FirstCharacterPicksTheForm) {
    EXPECT_EQ(resolveMOV("[1]", "R1"), 5);
    EXPECT_EQ(resolveMOV("[1]", "[2]"), 5);
    EXPECT_EQ(resolveMOV("r2", "R1"), 4);
    EXPECT_EQ(resolveMOV("R2", "[1]"), 6);
    EXPECT_EQ(resolveMOV("R2", "5"), 3);
    EXPECT_EQ(resolveMOV("5", "R1"), 3);
    EXPECT_EQ(resolveALU(-3, "r1"), 9);
    // A sign is not a digit, so no immediate form matches and the answer is -1. Code generation
    // writes that as the byte 0xFF, as the row "XOR R1 -1" in the encoding table shows.
    EXPECT_EQ(resolveALU(-3, "-1"), -1);
    EXPECT_EQ(resolveALU(-10, "7"), 25);
    // resolveALU alone refuses a JMP operand that starts with R, yet "JMP RX" leaves opcode 30 in
    // its slot further down. completePass therefore does not rely on this answer alone for JMP,
    // and labels that begin with R stay usable.
    EXPECT_EQ(resolveALU(-11, "R1"), -1);
    // For JMP a leading sign selects the relative form 31, while a name selects the absolute form
    // 30.
    EXPECT_EQ(resolveALU(-11, "+8"), 31);
    EXPECT_EQ(resolveALU(-11, "LOOP"), 30);
    EXPECT_EQ(resolveALU(-17, "[1]"), 46);
    EXPECT_EQ(resolveALU(-17, ""), 46);
    // The families handled here run from -3 to -17. The list probes both neighbours, -2 for MOV
    // and -18, along with the unknown code, two finished opcodes and a value far outside.
    for (int32_t family : {-2, -1, 0, 5, -18, -1000})
        EXPECT_EQ(resolveALU(family, "R1"), -1) << "family " << family;
}

// ---- the label table and the first pass -----------------------------------------------------

TEST(LabelTable, RecordsThe1024thAndRefusesThe1025th) {
    // Names run from L0 to L1024, one per slot, so the label with index i has address i * 8 and
    // L1023 is at 8184. The last of the 1025 is the one too many.
    std::string source;
    for (int i = 0; i < 1025; ++i)
        source += "L" + std::to_string(i) + ": NOP\n";
    testing::internal::CaptureStderr();
    firstPass(source.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Too many labels!\n");
    EXPECT_EQ(labelCount, 1024);
    EXPECT_EQ(lookupLabel("L1023"), 1023 * 8);
    EXPECT_EQ(lookupLabel("L1024"), -1);

    // The refused label's line still takes its slot, and a reference to it is undefined.
    Outcome o = assemble(source + "JMP L1024\n", 1);
    // The JMP comes after 1025 NOP lines and so sits in slot 1025. Its opcode is already in memory
    // when the label lookup fails, hence the 30 at byte 8200 despite the error result.
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.err, "Too many labels!\nError: undefined label 'L1024'\n");
    EXPECT_EQ(machine().memory[1025 * 8], 30);
}

TEST(LabelTable, AddLabelOnAFullTableSaysSoEachTime) {
    // Setting the count by hand makes the table look full without filling it, so the entries
    // themselves may be left over from other tests. That does no harm here, as the test does not
    // look up a name.
    labelCount = MAX_LABELS;
    testing::internal::CaptureStderr();
    addLabel("ONE", 8);
    addLabel("TWO", 16);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Too many labels!\nToo many labels!\n");
    EXPECT_EQ(labelCount, MAX_LABELS);
    // labelCount is a global that outlives the test, so the pretended full table is taken down
    // again.
    labelCount = 0;
}

TEST(LabelTable, LongNamesKeepTheirFirst63Characters) {
    labelCount = 0;
    // A field full of Z makes a lost terminator visible: if the copy stopped after 63 characters
    // without writing index 63, the Z would still be there.
    std::memset(labels[0].name, 'Z', LABEL_NAME_SIZE);
    const std::string longName(100, 'N');
    addLabel(longName.c_str(), 40);
    EXPECT_EQ(std::string(labels[0].name), std::string(63, 'N'));
    EXPECT_EQ(labels[0].name[63], '\0');
    // Lookup shortens the name it is given in the same way as addLabel does. Without that, the
    // full 100 characters could not match the 63 that were stored. It also means that two names
    // that differ only after the 63rd character are one label.
    EXPECT_EQ(lookupLabel(longName.c_str()), 40);
    EXPECT_EQ(lookupLabel(std::string(63, 'N').c_str()), 40);
    EXPECT_EQ(lookupLabel((std::string(63, 'N') + "OTHER").c_str()), 40);
    // Shortening must not turn into prefix matching: 62 characters do not match a stored name of
    // 63, and "SHOR" and "SHORTER" do not match "SHORT".
    EXPECT_EQ(lookupLabel(std::string(62, 'N').c_str()), -1);

    addLabel("SHORT", 48);
    // "SHORT" fills indexes 0 to 4 and its terminator is at 5, so the check of the remaining field
    // starts at 6.
    for (int i = 6; i < LABEL_NAME_SIZE; ++i)
        ASSERT_EQ(labels[1].name[i], '\0') << "the rest of the field is zero-filled";
    EXPECT_EQ(lookupLabel("SHORTER"), -1);
    EXPECT_EQ(lookupLabel("SHOR"), -1);
}

TEST(LabelTable, LongLabelIsReachedThroughItsFirst63Characters) {
    // The operand field holds 63 characters, the same as a stored name.
    const std::string name(80, 'Q');
    fillProgramArea();
    // The name is cut to 63 characters both where it is defined and where JMP uses it, so the two
    // still meet at address 8. This call resets the machine, which wipes the filler, and so the
    // expected slot ends in zeros and not in 0xEE.
    Outcome o = assemble("NOP\n" + name + ": NOP\nJMP " + name, 1);
    EXPECT_EQ(o.result, 24) << o.err;
    EXPECT_EQ(slotBytes(2), (std::vector<uint8_t>{30, 8, 0, 0, 0, 0, 0, 0}));
}

struct LabelCase {
    // Names the row in failure messages, since several of the sources would be hard to tell apart
    // when printed.
    const char *what;
    const char *source;
    std::vector<std::pair<std::string, int32_t>> labels; // name and address, in table order
};

TEST(FirstPass, GivesEachLabelTheSlotItNames) {
    // A label gets the address of the next slot to be handed out, and only a line with a known
    // mnemonic hands one out. In "NOP ; see: below" the comment is cut off before the colon is
    // looked for, so no label arises. A # has that effect only as the first character of a line,
    // which is why "NOP #B: NOP" defines a label called "NOP #B". Text before the first colon is
    // trimmed but otherwise unchecked, so spaces inside a name and even an empty name are
    // accepted.
    const LabelCase cases[] = {
        {"empty text", "", {}},
        {"blank and comment lines", "\n   \n# title\n    ; note\n;;\n", {}},
        {"label alone then instruction", "NOP\nLOOP:\nADD R1 R2", {{"LOOP", 8}}},
        {"label on the instruction line", "NOP\nLOOP: ADD R1 R2", {{"LOOP", 8}}},
        {"two label lines in a row", "A:\nB:\nNOP", {{"A", 0}, {"B", 0}}},
        {"colon inside a comment", "NOP ; see: below\nEND:", {{"END", 8}}},
        {"only the first colon splits", "A: B: NOP", {{"A", 0}}},
        {"label after the last instruction", "NOP\nHLT\nEND:", {{"END", 16}}},
        {"unknown mnemonic takes no slot", "FOO\nL: NOP", {{"L", 0}}},
        {"inner spaces and an empty name", "MY LOOP : NOP\n : NOP", {{"MY LOOP", 0}, {"", 8}}},
        {"a hash starts a comment only first", "#A: NOP\nNOP #B: NOP", {{"NOP #B", 0}}},
        {"duplicates are kept", "A: NOP\nA: NOP", {{"A", 0}, {"A", 8}}},
        {"operand errors still count a slot", "MOV R1\nL: NOP", {{"L", 8}}},
        {"carriage returns", "NOP\r\nL:\r\nNOP\r\n", {{"L", 8}}},
    };
    for (const LabelCase &c : cases) {
        // A wrong count from before must not matter: firstPass has to start the table afresh by
        // itself, or the rows would pile up on one another.
        labelCount = 77;
        // The row with FOO makes the first pass print a message. Capturing and dropping it keeps
        // the test output quiet.
        testing::internal::CaptureStdout();
        firstPass(c.source);
        testing::internal::GetCapturedStdout();
        // This one is an ASSERT because the loop below reads as many table entries as the row
        // expects; with a wrong count it would compare stale ones.
        ASSERT_EQ(labelCount, static_cast<int32_t>(c.labels.size())) << c.what;
        for (size_t i = 0; i < c.labels.size(); ++i) {
            EXPECT_EQ(std::string(labels[i].name), c.labels[i].first) << c.what;
            EXPECT_EQ(labels[i].address, c.labels[i].second) << c.what;
        }
    }
}

// The first pass carries on after an unknown mnemonic, so one run reports both. In the last line
// only "A" is split off as a label, which leaves "B:" in the place of the mnemonic.
TEST(FirstPass, ReportsUnknownMnemonicsOnStandardOutput) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    firstPass("foo r1\nNOP\nA: B: NOP\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unknown instruction: FOO\nUnknown instruction: B:\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Labels, AreCaseSensitiveAndTheFirstDefinitionWins) {
    // Loop is at 0 and LOOP at 8 and again at 16. "JMP LOOP" encodes 8, the earlier of the two,
    // and "JMP loop" matches none of them. The two jumps before the failing line are already in
    // memory when the pass stops.
    Outcome o = assemble("Loop: NOP\nLOOP: NOP\nLOOP: NOP\nJMP LOOP\nJMP Loop\nJMP loop", 1);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.err, "Error: undefined label 'loop'\n");
    EXPECT_EQ(slotBytes(3), (std::vector<uint8_t>{30, 8, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(slotBytes(4), (std::vector<uint8_t>{30, 0, 0, 0, 0, 0, 0, 0}));
}

// ---- code generation: one source form per row -----------------------------------------------

struct EncodingCase {
    const char *source;         // a program; the checked instruction is in slot `slot`
    uint32_t slot;              // which slot holds it
    // Holds no filler; slotOf adds that. Absolute addresses take three bytes with the low byte
    // first, so 0x123456 appears as 0x56, 0x34, 0x12.
    std::vector<uint8_t> bytes; // the bytes written into that slot, in order
};

// Failure messages name a case by its source text.
void PrintTo(const EncodingCase &c, std::ostream *os) {
    *os << '"' << c.source << '"';
}

// Carries no state of its own; it ties the parameter type to the suite name that TEST_P and the
// instantiation share.
class Encoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(Encoding, WritesExactlyTheseBytes) {
    const EncodingCase &c = GetParam();
    fillProgramArea();
    // Assembled without reset, so bytes that the instruction does not use keep the filler, and the
    // comparison also catches an encoder that writes too many.
    Outcome o = assemble(c.source, 0);
    // Success returns the program size in bytes, a multiple of eight, so 1 is free to mean an
    // error.
    ASSERT_NE(o.result, 1) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(slotBytes(c.slot), slotOf(c.bytes)) << "source:\n" << c.source;
}

// A 0xFF in these rows is often the low byte of -1: as a register for "MOV R64 R1", as the opcode
// for "ADD R1 +5", which has no matching form. Immediates keep their low byte, so 256 becomes 0,
// and "JMP +300" gives 300 - 256 = 44. Memory operands lose their first and last character
// whatever those are: "INC x300y" leaves 300, or 0x012C, and "INC 5" leaves nothing and gives 0.
// The longest form, a bit jump on memory, fills the slot: opcode, three address bytes, bit number,
// three target bytes.
INSTANTIATE_TEST_SUITE_P(
    SourceForms, Encoding,
    testing::Values(
        // no operands, and operands that are ignored
        EncodingCase{"NOP", 0, {0}}, EncodingCase{"BRK", 0, {1}}, EncodingCase{"HLT", 0, {2}},
        EncodingCase{"RET", 0, {52}}, EncodingCase{"NOP R1 R2", 0, {0}},
        EncodingCase{"ret 5", 0, {52}}, EncodingCase{"nop", 0, {0}},
        // MOV in its four forms, with the source named first
        EncodingCase{"MOV 5 R1", 0, {3, 5, 1}}, EncodingCase{"MOV R1 5", 0, {3, 0, 0xFF}},
        EncodingCase{"MOV R1 R2", 0, {4, 1, 2}}, EncodingCase{"mov r1 r2", 0, {4, 1, 2}},
        EncodingCase{"MOV R1 [0x100]", 0, {5, 1, 0x00, 0x01, 0x00}},
        EncodingCase{"MOV [0x100] R1", 0, {6, 0x00, 0x01, 0x00, 1}},
        EncodingCase{"MOV [0x10] [0x20]", 0, {5, 0xFF, 0x20, 0, 0}},
        EncodingCase{"MOV -1 R63", 0, {3, 0xFF, 63}}, EncodingCase{"MOV 0xFF R0", 0, {3, 255, 0}},
        EncodingCase{"MOV 256 R0", 0, {3, 0, 0}}, EncodingCase{"MOV 010 R0", 0, {3, 10, 0}},
        EncodingCase{"MOV R64 R1", 0, {4, 0xFF, 1}},
        EncodingCase{"MOV 1 [0x20]", 0, {5, 0xFF, 0x20, 0, 0}},
        // commas stay part of the operand before them
        EncodingCase{"MOV R1, R2", 0, {4, 1, 2}}, EncodingCase{"MOV 5, R1", 0, {3, 5, 1}},
        EncodingCase{"ADD R1, 5", 0, {10, 1, 5}}, EncodingCase{"INC [0x20],", 0, {33, 0x20, 0, 0}},
        // only a space ends the first and second operand; a tab belongs to it
        EncodingCase{"MOV R1\tR2 R3", 0, {4, 1, 3}}, EncodingCase{"MOV\tR1  \t  R2", 0, {4, 1, 2}},
        // the arithmetic and logic families
        EncodingCase{"ADD R1 R2", 0, {9, 1, 2}}, EncodingCase{"ADD R1 5", 0, {10, 1, 5}},
        EncodingCase{"SUB R1 R2", 0, {11, 1, 2}}, EncodingCase{"SUB R3 0x10", 0, {12, 3, 16}},
        EncodingCase{"MUL R1 R2", 0, {13, 1, 2}}, EncodingCase{"MUL R1 3", 0, {14, 1, 3}},
        EncodingCase{"DIV R1 R2", 0, {15, 1, 2}}, EncodingCase{"DIV R1 3", 0, {16, 1, 3}},
        EncodingCase{"MOD R1 R2", 0, {17, 1, 2}}, EncodingCase{"MOD R1 3", 0, {18, 1, 3}},
        EncodingCase{"AND R1 R2", 0, {20, 1, 2}}, EncodingCase{"AND R1 0x0F", 0, {21, 1, 15}},
        EncodingCase{"OR R1 R2", 0, {22, 1, 2}}, EncodingCase{"OR R1 128", 0, {23, 1, 128}},
        EncodingCase{"XOR R1 R2", 0, {24, 1, 2}}, EncodingCase{"XOR R1 255", 0, {25, 1, 255}},
        EncodingCase{"XOR R1 -1", 0, {0xFF, 1, 0xFF}}, EncodingCase{"ADD R1 +5", 0, {0xFF, 1, 5}},
        EncodingCase{"ADD R1 R64", 0, {9, 1, 0xFF}}, EncodingCase{"ADD X1 2", 0, {10, 0xFF, 2}},
        EncodingCase{"add r10 r20", 0, {9, 10, 20}},
        // single-register and two-register instructions
        EncodingCase{"SWAP R1 R2", 0, {7, 1, 2}}, EncodingCase{"CMP R1 R2", 0, {36, 1, 2}},
        EncodingCase{"SWAPN R5", 0, {8, 5}}, EncodingCase{"NEG R1", 0, {19, 1}},
        EncodingCase{"NOT R4", 0, {26, 4}}, EncodingCase{"CMP R1 5", 0, {36, 1, 0xFF}},
        // shifts take a count
        EncodingCase{"SHL R1 2", 0, {27, 1, 2}}, EncodingCase{"SHR R2 9", 0, {28, 2, 9}},
        EncodingCase{"SAR R1 1", 0, {29, 1, 1}}, EncodingCase{"SHL R1 R3", 0, {27, 1, 0}},
        // bit set and clear, register and memory
        EncodingCase{"BITS R1 3", 0, {43, 1, 3}}, EncodingCase{"BITC R2 R5", 0, {45, 2, 5}},
        EncodingCase{"BITS R1 R64", 0, {43, 1, 0xFF}}, EncodingCase{"BITC R1 12", 0, {45, 1, 12}},
        EncodingCase{"BITS [0x20] 3", 0, {44, 0x20, 0, 0, 3}},
        EncodingCase{"BITC [0x8000] R7", 0, {46, 0x00, 0x80, 0x00, 7}},
        EncodingCase{"BITS +1 2", 0, {0xFF, 0, 0, 0, 2}},
        // INC and DEC, register and memory; the bracket characters are dropped, not tested
        EncodingCase{"INC R7", 0, {32, 7}}, EncodingCase{"DEC R0", 0, {34, 0}},
        EncodingCase{"DEC [0x20]", 0, {35, 0x20, 0x00, 0x00}},
        EncodingCase{"INC [010]", 0, {33, 8, 0, 0}},
        EncodingCase{"INC [0x123456]", 0, {33, 0x56, 0x34, 0x12}},
        EncodingCase{"INC [0x1234567]", 0, {33, 0x67, 0x45, 0x23}},
        EncodingCase{"INC x300y", 0, {33, 0x2C, 0x01, 0}},
        EncodingCase{"INC [LOOP]", 0, {33, 0, 0, 0}}, EncodingCase{"INC []", 0, {33, 0, 0, 0}},
        EncodingCase{"INC 5", 0, {33, 0, 0, 0}}, EncodingCase{"INC -5", 0, {0xFF, 0, 0, 0}},
        EncodingCase{"DEC -7]", 0, {0xFF, 7, 0, 0}}, EncodingCase{"INC R64", 0, {32, 0xFF}},
        EncodingCase{"INC [\t0x10]", 0, {33, 0x10, 0, 0}},
        // conditional branches and calls to numbers
        EncodingCase{"JE 0x40", 0, {37, 0x40, 0x00, 0x00}},
        EncodingCase{"JE 010", 0, {37, 8, 0, 0}}, EncodingCase{"JNE 100", 0, {38, 100, 0, 0}},
        EncodingCase{"JG 8", 0, {47, 8, 0, 0}}, EncodingCase{"JL 0X10", 0, {48, 16, 0, 0}},
        EncodingCase{"JGE 0x123456", 0, {49, 0x56, 0x34, 0x12}},
        EncodingCase{"JLE 16", 0, {50, 16, 0, 0}}, EncodingCase{"CALL 0x18", 0, {51, 0x18, 0, 0}},
        EncodingCase{"CALL 1ABC", 0, {51, 1, 0, 0}},
        // relative jumps keep the low byte of the signed number
        EncodingCase{"JMP -8", 0, {31, 0xF8}}, EncodingCase{"JMP +16", 0, {31, 16}},
        EncodingCase{"JMP -0", 0, {31, 0}}, EncodingCase{"JMP +300", 0, {31, 44}},
        // labels
        EncodingCase{"LOOP: JMP LOOP", 0, {30, 0, 0, 0}},
        EncodingCase{"NOP\nNOP\nNOP\nSUB1: RET\nCALL SUB1", 4, {51, 0x18, 0x00, 0x00}},
        EncodingCase{"JE END\nNOP\nEND: HLT", 0, {37, 16, 0, 0}},
        EncodingCase{"NOP\nRUN: NOP\nJMP RUN", 2, {30, 8, 0, 0}},
        EncodingCase{"NOP\nrest: NOP\nJMP rest", 2, {30, 8, 0, 0}},
        EncodingCase{
            "JMPBS R2 7 DONE\nNOP\nNOP\nNOP\nNOP\nNOP\nDONE: HLT", 0, {39, 2, 7, 0x30, 0x00, 0x00}},
        EncodingCase{"LOOP: NOP\nJMPBC [0x8000] 0 LOOP", 1, {42, 0x00, 0x80, 0x00, 0, 0, 0, 0}},
        EncodingCase{
            "NOP\nNOP\nNOP\nL: JMPBS [0x12345] 9 L", 3, {40, 0x45, 0x23, 0x01, 9, 0x18, 0, 0}},
        EncodingCase{"L: JMPBC R1, 3, L", 0, {41, 1, 3, 0, 0, 0}},
        EncodingCase{"L: JMPBS -1 2 L", 0, {0xFF, 0, 0, 0, 2, 0, 0, 0}},
        EncodingCase{"L: JMPBS R1 R2 L", 0, {39, 1, 0, 0, 0, 0}},
        EncodingCase{"JE 0x40 ; far away: there", 0, {37, 0x40, 0, 0}},
        EncodingCase{"  START:   MOV 1 R2   ; first\nJMP START", 1, {30, 0, 0, 0}},
        EncodingCase{"NOP #1", 0, {0}}));

// ---- errors and what they leave behind ------------------------------------------------------

struct ErrorCase {
    const char *source;
    // Standard output carries what the first pass reports, which in these rows is the unknown
    // mnemonic. Operand and label errors leave it empty.
    const char *out;            // expected standard output
    // The message of the pass that generates code. An unknown mnemonic thus appears on both
    // streams, once from each pass.
    const char *err;            // expected standard error
    uint32_t slot;              // the failing slot
    // Operands are counted before anything is written, so a row with too few leaves the slot
    // untouched and this list empty. An undefined label is noticed later, after the opcode and the
    // operands before it are in place: "JMPBS R2 7 NOWHERE" leaves 39, 2, 7.
    std::vector<uint8_t> bytes; // what the failing slot holds afterwards
};

// GoogleTest finds this overload through argument-dependent lookup, so it has to stay in the same
// namespace as ErrorCase. Without it the rows would be printed as raw bytes.
void PrintTo(const ErrorCase &c, std::ostream *os) {
    *os << '"' << c.source << '"';
}

// Like Encoding, an empty fixture that gives the table below its suite name and parameter type.
class AssemblyError : public testing::TestWithParam<ErrorCase> {};

TEST_P(AssemblyError, StopsWithItsMessageAndResultOne) {
    const ErrorCase &c = GetParam();
    fillProgramArea();
    // 4242 is not a multiple of eight, so no assembled program could have produced it; finding it
    // afterwards proves that the field was not written.
    machine().programSize = 4242;
    Outcome o = assemble(c.source, 0);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(machine().programSize, 4242u) << "an error keeps the previous program size";
    EXPECT_EQ(slotBytes(c.slot), slotOf(c.bytes)) << "source:\n" << c.source;
}

// Only white space separates operands, so "ADD R1,R2" counts as one operand. For the same reason a
// comma after a label becomes part of its name, and "L," is undefined even though L exists. JMP
// takes any operand without a sign as a label name, brackets included, which is why "[8]" is
// looked up and not read as an address.
INSTANTIATE_TEST_SUITE_P(
    Messages, AssemblyError,
    testing::Values(
        ErrorCase{"MOV R1", "", "Error: MOV requires two operands.\n", 0, {}},
        ErrorCase{"mov", "", "Error: MOV requires two operands.\n", 0, {}},
        ErrorCase{"ADD R1,R2", "", "Error: ADD requires two operands.\n", 0, {}},
        ErrorCase{"xor r1", "", "Error: XOR requires two operands.\n", 0, {}},
        ErrorCase{"SWAP R1", "", "Error: SWAP requires two operands.\n", 0, {}},
        ErrorCase{"CMP R1", "", "Error: CMP requires two operands.\n", 0, {}},
        ErrorCase{"SHL R1", "", "Error: SHL requires two operands.\n", 0, {}},
        ErrorCase{"BITS R1", "", "Error: BITS requires two operands.\n", 0, {}},
        ErrorCase{"BITC [1]", "", "Error: BITC requires two operands.\n", 0, {}},
        ErrorCase{"INC", "", "Error: INC requires one operand.\n", 0, {}},
        ErrorCase{"not", "", "Error: NOT requires one operand.\n", 0, {}},
        ErrorCase{"CALL", "", "Error: CALL requires one operand.\n", 0, {}},
        ErrorCase{"JLE", "", "Error: JLE requires one operand.\n", 0, {}},
        ErrorCase{"JMP", "", "Error: JMP requires one operand.\n", 0, {}},
        ErrorCase{"JMPBS R1 2", "", "Error: JMPBS requires three operands.\n", 0, {}},
        ErrorCase{"jmpbc [1]", "", "Error: JMPBC requires three operands.\n", 0, {}},
        ErrorCase{"JE NOWHERE", "", "Error: undefined label 'NOWHERE'\n", 0, {37}},
        ErrorCase{"CALL sub", "", "Error: undefined label 'sub'\n", 0, {51}},
        ErrorCase{"JMP RX", "", "Error: undefined label 'RX'\n", 0, {30}},
        ErrorCase{"NOP\nJMP [8]", "", "Error: undefined label '[8]'\n", 1, {30}},
        ErrorCase{"JMPBS R2 7 NOWHERE", "", "Error: undefined label 'NOWHERE'\n", 0, {39, 2, 7}},
        ErrorCase{"JMPBC [0x8000] 1 X", "", "Error: undefined label 'X'\n", 0, {42, 0, 0x80, 0, 1}},
        ErrorCase{"L: NOP\nJMPBS R1 2 L,", "", "Error: undefined label 'L,'\n", 1, {39, 1, 2}},
        ErrorCase{"NOP\nFOO R1", "Unknown instruction: FOO\n", "Unknown instruction: FOO\n", 1, {}},
        ErrorCase{"A: B: NOP", "Unknown instruction: B:\n", "Unknown instruction: B:\n", 0, {}},
        ErrorCase{
            "JMPB R1 2 L", "Unknown instruction: JMPB\n", "Unknown instruction: JMPB\n", 0, {}}));

// A plain TEST may share the name with the parameterised suite, because the latter runs as
// Messages/AssemblyError.
TEST(AssemblyError, AfterResetKeepsTheLinesBeforeAndTheOldProgramSize) {
    assemble("NOP\nNOP\nNOP\nNOP\nNOP\nNOP", 1);
    ASSERT_EQ(machine().programSize, 48u);
    Outcome o = assemble("MOV 1 R1\n\nMOV 2 R2\nADD R1 R2\nJE MISSING\nHLT", 1);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.err, "Error: undefined label 'MISSING'\n");
    // Reset clears memory and the line map but not the program size, which is set only when a pass
    // succeeds. After this error it still describes the earlier program of six slots.
    EXPECT_EQ(machine().programSize, 48u);
    EXPECT_EQ(slotBytes(0), (std::vector<uint8_t>{3, 1, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(slotBytes(1), (std::vector<uint8_t>{3, 2, 2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(slotBytes(2), (std::vector<uint8_t>{9, 1, 2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(slotBytes(3), (std::vector<uint8_t>{37, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(slotBytes(4), (std::vector<uint8_t>(8, 0))) << "nothing after the failing slot";
    EXPECT_EQ(machine().lineMap[0], 0u);
    EXPECT_EQ(machine().lineMap[1], 2u);
    EXPECT_EQ(machine().lineMap[2], 3u);
    EXPECT_EQ(machine().lineMap[3], 0u) << "the failing slot gets no line";
    EXPECT_EQ(labelCount, 0);
}

// ---- the whole pass: reset, program size, line map ------------------------------------------

TEST(CompletePass, EmptyTextWithResetLeavesAnAllZeroMachine) {
    CpuState &m = machine();
    // Filling the whole state with a nonzero pattern exposes any field that reset leaves out. The
    // mode then gets a value of its own, since it is the one field that must come through
    // unchanged.
    std::memset(&m, 0x5A, sizeof m);
    m.mode = 0x22;
    m.programSize = 99;
    Outcome o = assemble("", 1);
    // Zero is a success here, the size of a program without instructions.
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(m.programSize, 0u);
    EXPECT_TRUE(std::all_of(m.memory, m.memory + MEMORY_SIZE, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(m.regs, m.regs + 64, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(m.stack, m.stack + STACK_SIZE, [](uint32_t e) { return e == 0; }));
    EXPECT_TRUE(std::all_of(m.lineMap, m.lineMap + SLOT_COUNT, [](uint32_t e) { return e == 0; }));
    EXPECT_EQ(m.pc, 0u);
    EXPECT_EQ(m.sp, 0u);
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(m.cycles, 0u);
    EXPECT_EQ(m.mode, 0x22) << "the run mode is the caller's";
    EXPECT_EQ(o.out + o.err, "");
}

TEST(CompletePass, CommentsAndBlankLinesCountInTheLineMap) {
    const char *source = "; a program\n"
                         "\n"
                         "START: MOV 1 R1   ; one\n"
                         "   # heading\n"
                         "LOOP:\n"
                         "  ADD R1 R1\n"
                         "\n"
                         "JMP LOOP\n";
    Outcome o = assemble(source, 1);
    EXPECT_EQ(o.result, 24);
    EXPECT_EQ(machine().programSize, 24u);
    EXPECT_EQ(machine().lineMap[0], 2u);
    EXPECT_EQ(machine().lineMap[1], 5u);
    EXPECT_EQ(machine().lineMap[2], 7u);
    EXPECT_EQ(slotBytes(2), (std::vector<uint8_t>{30, 8, 0, 0, 0, 0, 0, 0}));
}

TEST(CompletePass, WithoutResetOverALongerProgramKeepsWhatItDoesNotReach) {
    CpuState &m = machine();
    assemble("NOP\nNOP\nNOP\nNOP\nNOP", 1);
    // The NOP program is overwritten with 0x77, and the line map with 100 to 104, so that each
    // byte or entry the next pass writes stands out from those it leaves alone.
    std::memset(m.memory, 0x77, 5 * 8);
    for (uint32_t i = 0; i < 5; ++i)
        m.lineMap[i] = 100 + i;
    m.regs[5] = 7;
    m.flags = FLAG_ZERO;
    m.pc = 16;
    m.sp = 18;
    m.stack[1] = 1234;
    m.cycles = 99;

    // The new program is two slots shorter than the old one. Its instructions write one, three and
    // two bytes; -8 is stored as 256 - 8 = 0xF8. The program size drops to 24, while slots 3 and 4
    // and their line map entries keep their old contents beyond its end.
    Outcome o = assemble("HLT\nMOV 1 R2\nJMP -8", 0);
    EXPECT_EQ(o.result, 24);
    EXPECT_EQ(m.programSize, 24u);
    EXPECT_EQ(slotBytes(0), (std::vector<uint8_t>{2, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77}));
    EXPECT_EQ(slotBytes(1), (std::vector<uint8_t>{3, 1, 2, 0x77, 0x77, 0x77, 0x77, 0x77}));
    EXPECT_EQ(slotBytes(2), (std::vector<uint8_t>{31, 0xF8, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77}));
    EXPECT_EQ(slotBytes(3), std::vector<uint8_t>(8, 0x77));
    EXPECT_EQ(slotBytes(4), std::vector<uint8_t>(8, 0x77));
    EXPECT_EQ(m.lineMap[0], 0u);
    EXPECT_EQ(m.lineMap[2], 2u);
    EXPECT_EQ(m.lineMap[3], 103u);
    EXPECT_EQ(m.lineMap[4], 104u);
    // Without reset the processor state belongs to the caller: registers, flags, stack and
    // counters have to come through the pass as they were.
    EXPECT_EQ(m.regs[5], 7);
    EXPECT_EQ(m.flags, FLAG_ZERO);
    EXPECT_EQ(m.pc, 16u);
    EXPECT_EQ(m.sp, 18u);
    EXPECT_EQ(m.stack[1], 1234u);
    EXPECT_EQ(m.cycles, 99u);
}

// ---- hostile input --------------------------------------------------------------------------

TEST(BadInput, OperandsOfTwoHundredCharactersRunOnIntoTheNextFields) {
    const std::string a(200, 'A');
    fillProgramArea();
    // The first operand takes 63 of the 200 characters and the second the next 63, so R1 is not
    // reached as the destination. The text of As reads as immediate 0 and as register -1, which
    // gives the bytes 3, 0, 0xFF.
    Outcome o = assemble("MOV " + a + " R1", 0);
    EXPECT_EQ(o.result, 8) << o.err;
    EXPECT_EQ(slotBytes(0), slotOf({3, 0, 0xFF}));

    o = assemble("JMP " + a, 0);
    EXPECT_EQ(o.err, "Error: undefined label '" + std::string(63, 'A') + "'\n");

    // The first operand holds 63 characters: "[" and 62 ones, of which the last is dropped.
    o = assemble("INC [" + std::string(200, '1') + "]", 0);
    EXPECT_EQ(o.result, 8) << o.err;
    EXPECT_EQ(slotBytes(0), slotOf({33, 0xFF, 0xFF, 0xFF})) << "an overlong number saturates";

    // Bracket, prefix, 57 zeros, 42 and closing bracket make exactly 63 characters, the most the
    // field holds. Nothing is cut, so the character dropped at the end is the real bracket and the
    // digits 42 survive.
    o = assemble("INC [0x" + std::string(57, '0') + "42]", 0);
    EXPECT_EQ(slotBytes(0), slotOf({33, 0x42, 0, 0})) << "61 characters between the brackets";

    o = assemble(std::string(40, 'N') + "OP", 0);
    EXPECT_EQ(o.result, 1) << "the mnemonic field holds 31 characters, the rest runs on";
    EXPECT_EQ(o.err, "Unknown instruction: " + std::string(31, 'N') + "\n");
}

TEST(BadInput, OverlongLinesContinueAsTheNextLine) {
    std::string source = "NOP" + std::string(252, ' ') + "HLT\nRET";
    Outcome o = assemble(source, 1);
    EXPECT_EQ(o.result, 24);
    EXPECT_EQ(machine().memory[0], 0);
    EXPECT_EQ(machine().memory[8], 2);
    EXPECT_EQ(machine().memory[16], 52);
    EXPECT_EQ(machine().lineMap[1], 1u);
    EXPECT_EQ(machine().lineMap[2], 2u);

    // A word of 1000 characters is read as four lines, each an unknown 31-character mnemonic.
    const std::string unknown = "Unknown instruction: " + std::string(31, 'L') + "\n";
    // 1000 is three reads of 255 and one of 235. The first pass reports all four, while the second
    // stops at the first, hence four messages on one stream and one on the other.
    o = assemble(std::string(1000, 'L') + "\nNOP", 1);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, unknown + unknown + unknown + unknown);
    EXPECT_EQ(o.err, unknown);
}

TEST(BadInput, ControlAndHighBytesAreOrdinaryCharacters) {
    fillProgramArea();
    // Vertical tab and form feed are white space and get trimmed off the NOP. The two bytes 0xC3
    // 0xA9 make a valid label at address 8, compared byte by byte, and high bytes where a number
    // belongs read as 0.
    Outcome o = assemble("\x0BNOP\x0C\n\xC3\xA9: MOV \xFF R1\nJMP \xC3\xA9\nINC [\x80\x81]", 0);
    EXPECT_EQ(o.result, 32) << o.err;
    EXPECT_EQ(slotBytes(0), slotOf({0}));
    EXPECT_EQ(slotBytes(1), slotOf({3, 0, 1}));
    EXPECT_EQ(slotBytes(2), slotOf({30, 8, 0, 0}));
    EXPECT_EQ(slotBytes(3), slotOf({33, 0, 0, 0}));

    // 0x01 is not white space, so it stays in front of the mnemonic and makes it unknown; 0xA0
    // does the same at the end below.
    o = assemble("\x01NOP", 0);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, "Unknown instruction: \x01NOP\n");
    o = assemble("NOP\xA0", 0);
    EXPECT_EQ(o.err, "Unknown instruction: NOP\xA0\n");
}

TEST(BadInput, RandomBytesNeverBreakTheAssembler) {
    // Sources built from every byte value, weighted towards the characters the language gives a
    // meaning; whatever they say, the result is an error or a whole number of slots.
    std::mt19937 random(12345);
    const std::string pieces[] = {"MOV ", "JMPBS ", "INC ", "[",     "]",    ":",    ";",
                                  "#",    " ",      "\n",   "R",     "0x",   "-",    "+",
                                  "L",    "\t",     "\r",   "BITS ", "JMP ", "CALL "};
    for (int round = 0; round < 300; ++round) {
        std::string source;
        int length = static_cast<int>(random() % 700);
        while (static_cast<int>(source.size()) < length) {
            if (random() % 2)
                source += static_cast<char>(1 + random() % 255);
            else
                source += pieces[random() % std::size(pieces)];
        }
        // Odd rounds reset the machine and even ones do not, so half of the sources run over what
        // the rounds before them left behind.
        Outcome o = assemble(source, round % 2);
        ASSERT_TRUE(o.result == 1 || o.result % 8 == 0) << "result " << o.result;
        // An error keeps the previous program size, so the two numbers can be compared only after
        // a success.
        if (o.result != 1) {
            ASSERT_EQ(machine().programSize, static_cast<uint32_t>(o.result));
        }
        ASSERT_LE(labelCount, MAX_LABELS);
    }
}

TEST(BadInput, AProgramThatFillsMemoryExactlyFits) {
    std::string source;
    // Four characters per "HLT" line and a little for the tail, reserved at once to avoid repeated
    // growth of a large string.
    source.reserve(SLOT_COUNT * 4 + 16);
    for (uint32_t i = 0; i < SLOT_COUNT; ++i)
        source += "HLT\n";
    // A label takes no slot, so it may follow the last instruction of a full memory. Its address
    // is then MEMORY_SIZE, one past the last byte.
    source += "END:";
    Outcome o = assemble(source, 1);
    EXPECT_EQ(o.result, static_cast<int32_t>(MEMORY_SIZE));
    EXPECT_EQ(machine().programSize, MEMORY_SIZE);
    EXPECT_EQ(machine().memory[MEMORY_SIZE - 8], 2);
    EXPECT_EQ(machine().lineMap[SLOT_COUNT - 1], SLOT_COUNT - 1);
    EXPECT_EQ(lookupLabel("END"), static_cast<int32_t>(MEMORY_SIZE));
}

TEST(BadInput, AProgramTooLargeForMemoryStopsBeforeWritingPastIt) {
    std::string source;
    source.reserve(SLOT_COUNT * 4 + 16);
    for (uint32_t i = 0; i < SLOT_COUNT; ++i)
        source += "HLT\n";
    source += "NOP\nNOP\n";
    // A recognisable old size, different from both 0 and the full memory size, to show that the
    // failed pass does not set it.
    machine().programSize = 8;
    Outcome o = assemble(source, 1);
    EXPECT_EQ(o.result, 1);
    // Two instructions are too many, yet the message comes once: the pass stops at the first that
    // does not fit. As reset has cleared memory beforehand, the HLT in the last slot was written
    // by this run.
    EXPECT_EQ(o.err, "Error: program too large\n");
    EXPECT_EQ(machine().programSize, 8u);
    EXPECT_EQ(machine().memory[MEMORY_SIZE - 8], 2) << "the slots that fit are written";
}

} // namespace
