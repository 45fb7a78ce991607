// The assembler's diagnostics: every error recorded with its line beside the unchanged terminal
// message, and the warnings about forms that cannot mean what was written, each with the bytes
// the line still assembles to (a warning never changes one) and nothing more on the terminal.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "assembler/assembler.h"
#include "tests/support/assembly.h"

namespace {

using orlet_test::assemble;
using orlet_test::machine;
using orlet_test::Outcome;
using orlet_test::slotBytes;

// Pads the listed bytes with zeros to the 8 bytes of a slot, so a case gives only its leading
// bytes and the comparison still covers the tail. {36, 1, 0xFF} becomes 36, 1, 255 and five zeros;
// a stray operand byte written further on would fail the test.
std::vector<uint8_t> slotOf(std::vector<uint8_t> bytes) {
    bytes.resize(8, 0);
    return bytes;
}

// Every diagnostic as "line: W text" or "line: E text", for readable failures.
std::string listed() {
    // Reads the assembler's global list, so it shows the most recent assembly only and has to be
    // called before the next one. An empty list gives an empty string, and the entries come out in
    // the order they were recorded, without sorting.
    std::ostringstream out;
    for (int32_t i = 0; i < asmDiagnosticCount; i++)
        out << asmDiagnostics[i].line << ": " << (asmDiagnostics[i].isError ? 'E' : 'W') << ' '
            << asmDiagnostics[i].text << '\n';
    return out.str();
}

// ---- the layout other programs read ----------------------------------------------------------

TEST(AsmDiagnosticRecord, HasTheAgreedFieldsAndCapacity) {
    // Size and offset are both fixed because a reader that knows only the byte layout depends on
    // both. With line in bytes 0 to 3 and isError in byte 4, text starts at byte 5 with no padding
    // between them; widening isError or swapping members would stop the build here.
    static_assert(sizeof(AsmDiagnostic::line) == 4);
    static_assert(sizeof(AsmDiagnostic::isError) == 1);
    static_assert(sizeof(AsmDiagnostic::text) == 128);
    static_assert(offsetof(AsmDiagnostic, line) == 0);
    static_assert(offsetof(AsmDiagnostic, isError) == 4);
    static_assert(offsetof(AsmDiagnostic, text) == 5);
    // The capacity comes from the array itself, so a change to its length shows up here as well as
    // in KeepsTheFirst64, which fills the list past its end.
    EXPECT_EQ(sizeof asmDiagnostics / sizeof asmDiagnostics[0], 64u);
}

// ---- warnings --------------------------------------------------------------------------------

struct WarningCase {
    const char *source;         // the warned line is line `line`, its instruction in slot `slot`
    uint32_t slot;              // slot of the warned instruction
    std::vector<uint8_t> bytes; // what that slot holds: the bytes the line always gave
    int32_t line;               // 0-based line of the warning
    const char *text;           // the warning
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay beside
// WarningCase. Without it a failing case would be shown as raw bytes of the struct instead of its
// source.
void PrintTo(const WarningCase &c, std::ostream *os) {
    *os << '"' << c.source << '"';
}

// Empty on purpose: the base class supplies GetParam, and the state under test is the assembler's
// global list and the shared machine, not a member of the fixture.
class Warning : public testing::TestWithParam<WarningCase> {};

TEST_P(Warning, NamesTheLineAndKeepsEveryByte) {
    const WarningCase &c = GetParam();
    Outcome o = assemble(c.source);
    // On success the result is the program's size in bytes, a multiple of 8 (a lone NOP gives 8),
    // so 1 cannot be mistaken for a size. The ASSERT ends the case here because the slot of a
    // failed assembly says nothing about the warning.
    ASSERT_NE(o.result, 1) << "a warning never stops an assembly; " << o.err;
    EXPECT_EQ(o.out, "") << "warnings are not printed";
    EXPECT_EQ(o.err, "") << "warnings are not printed";
    // The whole slot is compared, not just the opcode, which pins the operand bytes that the
    // warning text talks about.
    EXPECT_EQ(slotBytes(c.slot), slotOf(c.bytes)) << "source:\n" << c.source;
    // Exactly one entry is required, so a form that sets off two warnings for one mistake fails
    // too. ASSERT is needed because the checks below read entry 0, which belongs to this assembly
    // only if the count says so.
    ASSERT_EQ(asmDiagnosticCount, 1) << listed();
    EXPECT_EQ(asmDiagnostics[0].isError, 0);
    EXPECT_EQ(asmDiagnostics[0].line, c.line);
    EXPECT_STREQ(asmDiagnostics[0].text, c.text);
}

// The bytes are what the assembler stores, while the text tells what they amount to, and the two
// can differ. BITC R1 12 keeps 12 in its slot though bit 7 is used, and [0x1234567] keeps its low
// three bytes, lowest first, as 67 45 23 though 0X1FFFDF is used. Numbers too large for a byte
// keep their low byte: 300 - 256 = 44, both for MOV 300 and for JMP +300. A bad register may be
// stored as 0xFF (X1, R64) or as 0 (RX), and the message says R0 for both.
INSTANTIATE_TEST_SUITE_P(
    FormsThatCannotMeanWhatWasWritten, Warning,
    testing::Values(
        // a number where the form needs a register
        WarningCase{"CMP R1 5",
                    0,
                    {36, 1, 0xFF},
                    0,
                    "CMP compares two registers: put 5 in one first (MOV 5 R2, CMP R1 R2); as "
                    "written R0 is used"},
        WarningCase{
            "NOP\nMOV R1 5",
            1,
            {3, 0, 0xFF},
            1,
            "MOV takes the source first: MOV 5 R1 puts 5 in R1; as written, 0 goes into R0"},
        WarningCase{"ADD X1 2", 0, {10, 0xFF, 2}, 0, "X1 is not a register; R0 is used instead"},
        WarningCase{"NEG 7",
                    0,
                    {19, 0xFF},
                    0,
                    "7 is a number, but this form needs a register; R0 is used instead"},
        WarningCase{"MOV RX R1", 0, {4, 0, 1}, 0, "RX is not a register name; it is read as R0"},
        // a memory destination with an immediate source, memory to memory
        WarningCase{"MOV 5 [0X100]",
                    0,
                    {5, 0xFF, 0x00, 0x01, 0x00},
                    0,
                    "MOV cannot store a number in memory; this stores R0 at [0X100]. Use a "
                    "register: MOV 5 R1, MOV R1 [0X100]"},
        WarningCase{"MOV [0x10] [0x20]",
                    0,
                    {5, 0xFF, 0x20, 0, 0},
                    0,
                    "MOV cannot copy memory to memory; this stores R0 at [0x20]. Go through a "
                    "register: MOV [0x10] R1, MOV R1 [0x20]"},
        // a bracketed register, and other memory operands that are no address
        WarningCase{"MOV [R5] R2",
                    0,
                    {6, 0, 0, 0, 2},
                    0,
                    "[R5]: there is no register-indirect form, an address is a number; address "
                    "0X0 is used"},
        WarningCase{"INC [LOOP]",
                    0,
                    {33, 0, 0, 0},
                    0,
                    "[LOOP] is not an address number (labels do not work here); address 0X0 is "
                    "used"},
        WarningCase{"INC 5",
                    0,
                    {33, 0, 0, 0},
                    0,
                    "5: memory is written in brackets, like [0X100]; as written, address 0X0 is "
                    "used"},
        WarningCase{"INC []", 0, {33, 0, 0, 0}, 0, "[] holds no address; address 0 is used"},
        WarningCase{"INC [010]",
                    0,
                    {33, 8, 0, 0},
                    0,
                    "[010] is read as octal, address 0X8; write it without the leading 0"},
        WarningCase{"INC [0x1234567]",
                    0,
                    {33, 0x67, 0x45, 0x23},
                    0,
                    "[0x1234567] lies beyond memory (the last address is 0X1FFFDF); 0X1FFFDF is "
                    "used"},
        // a register beyond R63
        WarningCase{"MOV R64 R1",
                    0,
                    {4, 0xFF, 1},
                    0,
                    "R64 is not a register: there are R0 to R63, and R0 is used instead"},
        WarningCase{"INC R64",
                    0,
                    {32, 0xFF},
                    0,
                    "R64 is not a register: there are R0 to R63, and R0 is used instead"},
        // an immediate that does not fit in a byte, or is no number
        WarningCase{"MOV 0XEF00 R5",
                    0,
                    {3, 0, 5},
                    0,
                    "0XEF00 does not fit in a byte (0 to 255, or -128 to -1); 0 is used instead"},
        WarningCase{"MOV 300 R1",
                    0,
                    {3, 44, 1},
                    0,
                    "300 does not fit in a byte (0 to 255, or -128 to -1); 44 is used instead"},
        WarningCase{"SHL R1 R3", 0, {27, 1, 0}, 0, "R3 is not a number; 0 is used instead"},
        // an opcode written as 0xFF
        WarningCase{"XOR R1 -1",
                    0,
                    {0xFF, 1, 0xFF},
                    0,
                    "XOR has no form for a signed number like -1: opcode 0xFF is written, an error "
                    "when run; write 255 instead"},
        WarningCase{"ADD R1 +5",
                    0,
                    {0xFF, 1, 5},
                    0,
                    "ADD has no form for a signed number like +5: opcode 0xFF is written, an error "
                    "when run; write 5 instead"},
        WarningCase{"INC -5",
                    0,
                    {0xFF, 0, 0, 0},
                    0,
                    "INC has no form for a signed number like -5: opcode 0xFF is written, an error "
                    "when run"},
        WarningCase{"BITS +1 2",
                    0,
                    {0xFF, 0, 0, 0, 2},
                    0,
                    "BITS has no form for a signed number like +1: opcode 0xFF is written, an "
                    "error when run"},
        // bit numbers
        WarningCase{"BITC R1 12",
                    0,
                    {45, 1, 12},
                    0,
                    "bit 12 does not exist: a byte has bits 0 to 7; bit 7 is used"},
        WarningCase{"BITS R1 R3",
                    0,
                    {43, 1, 3},
                    0,
                    "R3 as a bit number means bit 3, the register's number, not its value"},
        // branch targets and offsets
        WarningCase{"JE 010",
                    0,
                    {37, 8, 0, 0},
                    0,
                    "010 is read as octal, address 0X8; write it without the leading 0"},
        WarningCase{"JE 5",
                    0,
                    {37, 5, 0, 0},
                    0,
                    "5 is not the start of a slot (slots start at multiples of 8)"},
        WarningCase{"JMP +5",
                    0,
                    {31, 5},
                    0,
                    "JMP +5 lands inside a slot: the offset counts bytes, 8 to an instruction"},
        WarningCase{"JMP +300",
                    0,
                    {31, 44},
                    0,
                    "JMP +300: an offset reaches -128 to +127 bytes; jump to a label instead"},
        // text after the operands that is ignored
        WarningCase{"NOP R1 R2", 0, {0}, 0, "NOP takes no operands; R1 is ignored"},
        WarningCase{"INC R1 R2", 0, {32, 1}, 0, "INC takes one operand; R2 is ignored"},
        WarningCase{"ADD R1 R2 R3", 0, {9, 1, 2}, 0, "ADD takes two operands; R3 is ignored"},
        WarningCase{"L: JMPBS R2 7 L X",
                    0,
                    {39, 2, 7, 0, 0, 0},
                    0,
                    "X is ignored: no instruction takes four operands"},
        // a division by an immediate zero, which stops the machine when it runs
        WarningCase{"DIV R1 0",
                    0,
                    {16, 1, 0},
                    0,
                    "DIV R1 0 divides by zero: the machine stops with an error when it gets here"},
        WarningCase{"NOP\nMOD R2 0X00",
                    1,
                    {18, 2, 0},
                    1,
                    "MOD R2 0X00 divides by zero: the machine stops with an error when it gets "
                    "here"},
        // a jump written with its target's colon: a label, and no jump at all
        WarningCase{"LOOP: INC R1\nJMP LOOP:\nHLT",
                    1,
                    {2},
                    1,
                    "JMP LOOP: defines a label named 'JMP LOOP' and holds no JMP; a jump target "
                    "has no colon: JMP LOOP"},
        // a label defined twice: jumps go to the first
        WarningCase{"L: NOP\n; again\nL: HLT\nJMP L",
                    2,
                    {30, 0, 0, 0},
                    2,
                    "label L is defined twice; jumps go to the first, on line 1"}));

// Holds no expected text because the expectation is the same throughout: an empty list. Being a
// type of its own also lets the PrintTo overload below apply, which a bare pointer would not.
struct CleanCase {
    const char *source;
};

void PrintTo(const CleanCase &c, std::ostream *os) {
    *os << '"' << c.source << '"';
}

class NoWarning : public testing::TestWithParam<CleanCase> {};

// The result of assemble is not looked at. Errors are recorded in the same list as warnings, so a
// count of 0 rules out both.
TEST_P(NoWarning, ForAFormThatMeansWhatItSays) {
    assemble(GetParam().source);
    EXPECT_EQ(asmDiagnosticCount, 0) << listed();
}

// Many of these sit on the edge of a rule that warns one step further: R63 against R64, -128 and
// 0xFF as the ends of a byte, 0X1FFFDF as the last address, bits 0 and 7, and offsets that are
// multiples of 8. A lone 0 must not count as octal, and a comma before a space or at the end of a
// line must not become part of the operand.
INSTANTIATE_TEST_SUITE_P(
    WellWrittenForms, NoWarning,
    testing::Values(CleanCase{"MOV 5 R1"}, CleanCase{"MOV R1, R2"}, CleanCase{"MOV 5, R1"},
                    CleanCase{"MOV -1 R63"}, CleanCase{"MOV 0xFF R0"}, CleanCase{"MOV -128 R0"},
                    CleanCase{"MOV R1 [0x100]"}, CleanCase{"MOV [0X1FFFDF] R1"},
                    CleanCase{"ADD R1, 5"}, CleanCase{"SUB R3 0x10"}, CleanCase{"INC [0x20],"},
                    CleanCase{"INC [0]"}, CleanCase{"DEC R0"}, CleanCase{"SHL R1 9"},
                    CleanCase{"BITS R1 7"}, CleanCase{"BITC [0x8000] 0"}, CleanCase{"JMP -8"},
                    CleanCase{"JMP +16"}, CleanCase{"JE 0x40"}, CleanCase{"CALL 0"},
                    CleanCase{"L: JMPBC R1, 3, L"}, CleanCase{"LOOP: JMP LOOP"},
                    CleanCase{"A: NOP\nB: NOP\nJMP A\nJMP B"}, CleanCase{"NOP ; a comment R1"}));

// Whole programs a student would write give no warning at all.
TEST(NoWarning, ForTheExamplesAndTheTestPrograms) {
    // Only the entries directly inside each directory are visited, not those in subdirectories. A
    // directory that does not exist makes the iterator throw, which GoogleTest reports as a
    // failure.
    for (const char *dir : {ORLET_EXAMPLES, ORLET_TEST_DATA}) {
        for (const auto &entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() != ".qsm") continue;
            std::ifstream file(entry.path());
            std::stringstream text;
            // Copies the whole file in one go, line ends included, so the line numbers in a
            // failure match the file.
            text << file.rdbuf();
            Outcome o = assemble(text.str());
            // EXPECT rather than ASSERT, so that one bad program does not hide the results of the
            // files after it; the path in the message tells which one failed.
            EXPECT_NE(o.result, 1) << entry.path();
            EXPECT_EQ(asmDiagnosticCount, 0) << entry.path() << ":\n" << listed();
        }
    }
}

// ---- errors ----------------------------------------------------------------------------------

struct ErrorCase {
    const char *source;
    int32_t line;        // 0-based line of the error
    // Has to end in a line feed, since the test removes the last character before comparing it
    // with the record. An empty string would make that pop_back undefined.
    const char *printed; // standard error, exactly as the assembler always printed it
};

void PrintTo(const ErrorCase &c, std::ostream *os) {
    *os << '"' << c.source << '"';
}

class RecordedError : public testing::TestWithParam<ErrorCase> {};

// The faulty line has to be the last one in the source that gives a diagnostic, because reading
// goes on after an error and later entries would take the final place. Operands joined by a comma
// do not belong in these cases: their record carries a hint that the terminal does not print.
TEST_P(RecordedError, IsTheLastDiagnosticWithThePrintedText) {
    const ErrorCase &c = GetParam();
    Outcome o = assemble(c.source);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.err, c.printed);
    // Has to be an ASSERT: with a count of 0 the index below would be -1.
    ASSERT_GE(asmDiagnosticCount, 1);
    const AsmDiagnostic &last = asmDiagnostics[asmDiagnosticCount - 1];
    EXPECT_EQ(last.isError, 1);
    EXPECT_EQ(last.line, c.line);
    std::string expected = c.printed;
    expected.pop_back(); // the record keeps no line feed
    EXPECT_EQ(std::string(last.text), expected);
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, RecordedError,
    testing::Values(ErrorCase{"NOP\n\nHTL", 2, "Unknown instruction: HTL\n"},
                    ErrorCase{"; add\n\nADD R1", 2, "Error: ADD requires two operands.\n"},
                    ErrorCase{"MOV R1", 0, "Error: MOV requires two operands.\n"},
                    ErrorCase{"JMP", 0, "Error: JMP requires one operand.\n"},
                    ErrorCase{"NOT", 0, "Error: NOT requires one operand.\n"},
                    ErrorCase{"JMPBS R1 2", 0, "Error: JMPBS requires three operands.\n"},
                    ErrorCase{"LOOP: NOP\nJNE LOPP", 1, "Error: undefined label 'LOPP'\n"},
                    ErrorCase{"L: NOP\n  \nJMPBC R1 1 M", 2, "Error: undefined label 'M'\n"}));

// This TEST shares its name with the fixture above without clashing, because the instantiated
// suite is registered as EveryKind/RecordedError. The same CMP stands on both sides of the error
// to show that warnings are still collected after it, and in the order of the lines.
TEST(RecordedError, StandsInLineOrderAmongTheWarningsBeforeAndAfterIt) {
    Outcome o = assemble("CMP R1 5\nNOP R2\nHTL\nCMP R1 5");
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(listed(), "0: W CMP compares two registers: put 5 in one first (MOV 5 R2, CMP R1 "
                        "R2); as written R0 is used\n"
                        "1: W NOP takes no operands; R2 is ignored\n"
                        "2: E Unknown instruction: HTL\n"
                        "3: W CMP compares two registers: put 5 in one first (MOV 5 R2, CMP R1 "
                        "R2); as written R0 is used\n");
}

TEST(RecordedError, EveryLineAfterTheFirstIsReadOnButNothingMoreIsWritten) {
    // Five NOPs make 5 * 8 = 40 bytes, the size expected to survive the failed assembly below.
    // That assembly has seven lines, so 40 could not be taken for a size of its own.
    assemble("NOP\nNOP\nNOP\nNOP\nNOP"); // a program size to keep
    Outcome o = assemble("INC R1\nHTL\nADD R1\nLOOP: NOP R1\nJE NOWHERE\nHLT\nJMP LOOP");
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.err, "Unknown instruction: HTL\n") << "the terminal keeps its one line";
    EXPECT_EQ(listed(), "1: E Unknown instruction: HTL\n"
                        "2: E Error: ADD requires two operands.\n"
                        "3: W NOP takes no operands; R1 is ignored\n"
                        "4: E Error: undefined label 'NOWHERE'\n");
    // The line before the error has already been written: INC R1 stays in slot 0, so a failed
    // assembly does not put the old program back.
    EXPECT_EQ(slotBytes(0), slotOf({32, 1}));
    // Slots 1 to 7 reach past all seven source lines. JE, HLT and JMP have opcodes other than 0,
    // so any of them written after the error would show; a NOP could not, as its slot is all
    // zeros.
    for (uint32_t slot = 1; slot < 8; slot++)
        EXPECT_EQ(slotBytes(slot), slotOf({})) << "slot " << slot << " written after the error";
    EXPECT_EQ(machine().programSize, 40u) << "a failed assembly keeps the old program size";
    // The line map has to agree with memory: a slot after the error must not point at a source
    // line whose instruction was not written.
    for (uint32_t slot = 1; slot < 8; slot++)
        EXPECT_EQ(machine().lineMap[slot], 0u) << "slot " << slot;
}

// Operands are split at spaces, so "R1,R2" counts as one operand and ADD comes up short. The hint
// repeats the user's own line with the commas turned into spaces, and only the record gets it.
TEST(RecordedError, OfOperandsRunTogetherWithACommaSaysHowTheyAreSeparated) {
    Outcome o = assemble("ADD R1,R2");
    EXPECT_EQ(o.err, "Error: ADD requires two operands.\n") << "the terminal keeps its line";
    ASSERT_EQ(asmDiagnosticCount, 1) << listed();
    EXPECT_STREQ(asmDiagnostics[0].text, "Error: ADD requires two operands. Operands are "
                                         "separated by spaces: ADD R1 R2");
    // Mixes both kinds of comma: the one inside "R1,2" joins two operands, while the one before
    // the space is dropped. That leaves two operands where three are needed, and the hint shows
    // all three apart.
    assemble("JMPBS R1,2, L");
    EXPECT_STREQ(asmDiagnostics[0].text, "Error: JMPBS requires three operands. Operands are "
                                         "separated by spaces: JMPBS R1 2 L");
    assemble("ADD R1, R2");
    EXPECT_EQ(asmDiagnosticCount, 0) << "a comma before a space is only for the eye";
}

// Works on the buffer in place, which is why the text is a char array and not a pointer to a
// literal. Besides the mark and the tabs, the expected string shows letters made upper case and
// the carriage return turned into a space; the line feed stays, so lines keep their numbers.
TEST(PrepareSource, DropsAByteOrderMarkAndMakesTabsSpaces) {
    char text[] = "\xEF\xBB\xBF\tmov\t5\tr2\r\n\xEF\xBB\xBFX";
    prepareSource(text);
    EXPECT_STREQ(text, " MOV 5 R2 \n\xEF\xBB\xBFX") << "only the mark at the start goes";
    // The array holds only the terminating zero, so the search for a three-byte mark must cope
    // with a text shorter than the mark.
    char empty[] = "";
    prepareSource(empty);
    EXPECT_STREQ(empty, "");
}

// ---- the list itself -------------------------------------------------------------------------

TEST(DiagnosticList, EachAssemblyStartsItAfresh) {
    // Leaves one warning and one error behind, so the NOP that follows has to clear entries of
    // both kinds.
    assemble("CMP R1 5\nHTL");
    ASSERT_EQ(asmDiagnosticCount, 2);
    Outcome o = assemble("NOP");
    EXPECT_EQ(o.result, 8);
    EXPECT_EQ(asmDiagnosticCount, 0) << listed();
}

// Each NEG 7 gives one warning, so 70 lines overflow the 64 entries by 6. The result of 70 * 8 =
// 560 shows that a full list does not stop the assembly, and entry i standing for line i shows
// that the surplus is dropped at the end instead of replacing earlier entries.
TEST(DiagnosticList, KeepsTheFirst64) {
    std::string source;
    for (int i = 0; i < 70; i++)
        source += "NEG 7\n";
    Outcome o = assemble(source);
    EXPECT_EQ(o.result, 70 * 8);
    ASSERT_EQ(asmDiagnosticCount, 64);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(asmDiagnostics[i].line, i);
}

TEST(DiagnosticList, NamesALabelThatDidNotFitTheTable) {
    std::string source;
    // The <= is deliberate: it defines L0 to L1024, one label more than the table holds. With one
    // label to a line, the one that does not fit stands on line MAX_LABELS, counted from 0.
    for (int i = 0; i <= MAX_LABELS; i++)
        source += "L" + std::to_string(i) + ": NOP\n";
    Outcome o = assemble(source);
    EXPECT_EQ(o.err, "Too many labels!\n") << "the terminal keeps its one message";
    ASSERT_EQ(asmDiagnosticCount, 1) << listed();
    EXPECT_EQ(asmDiagnostics[0].line, MAX_LABELS);
    // Spells out 1024 while the loop uses MAX_LABELS, so a change to the constant needs this text
    // changed with it.
    EXPECT_STREQ(asmDiagnostics[0].text,
                 "too many labels (the table holds 1024); L1024 is not recorded");
}

// The first text fits: 24 characters before the label, 63 for the label and the closing quote make
// 88, so nothing may be cut. The second quotes its 62-character operand twice, which with the
// words around it goes well past the field.
TEST(DiagnosticList, CutsALongTextToItsFieldWithItsZero) {
    const std::string label(63, 'Q');
    assemble("JE " + label);
    ASSERT_EQ(asmDiagnosticCount, 1);
    EXPECT_EQ(std::string(asmDiagnostics[0].text), "Error: undefined label '" + label + "'");
    assemble("MOV 5 [" + std::string(60, '1') + "]");
    ASSERT_EQ(asmDiagnosticCount, 1);
    // 127 characters and the terminating zero fill the 128-byte field exactly. A shorter length
    // would mean text lost for nothing, a longer one that the zero was missing from the field.
    EXPECT_EQ(std::strlen(asmDiagnostics[0].text), 127u) << asmDiagnostics[0].text;
}

} // namespace
