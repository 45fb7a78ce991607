// The example programs of examples/: each one loads as the editor would take it, assembles
// without a message, and leaves the devices in the state it promises its reader.
//
// The programs run on the real assembler and interpreter, step by step, with a framebuffer
// surface but no window.
#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "assembler/assembler.h"
#include "devices/peripheraldata.h"
#include "devices/sevenseg.h"
#include "devices/switches.h"
#include "machine/core.h"
#include "machine/memory.h"

namespace {

const std::filesystem::path EXAMPLES = ORLET_EXAMPLES_DIR;
constexpr size_t LINE_WIDTH = 35; // the code editor's line width
constexpr size_t MAX_LINES = 200;

std::string read_text(const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The text as Ctrl+L hands it to the editor: letters upper-cased, carriage returns as spaces.
std::string load_example(const std::string &name) {
    std::string text = read_text(EXAMPLES / name);
    EXPECT_FALSE(text.empty()) << "cannot read " << (EXAMPLES / name);
    toUpperCase(text.data());
    return text;
}

// Assembles text into the machine after a reset and sets it running from address 0, as F5
// does. Returns the program size; the assembler must stay silent.
int32_t assemble_and_start(const std::string &text) {
    init_cpu(&cpu);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int32_t size = completePass(text.c_str(), &cpu, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out + err, "") << "the assembler complained";
    EXPECT_NE(size, 1) << "the assembly stopped at an error";
    EXPECT_EQ(uint32_t(size), cpu.programSize);
    cpu.mode &= uint8_t(~MODE_STOPPED);
    cpu.pc = 0;
    return size;
}

int32_t label(const char *name) {
    const int32_t address = lookupLabel(name);
    EXPECT_GE(address, 0) << "the example has no label " << name;
    return address;
}

// Steps until the next time the machine is about to execute the slot at address (after at least
// one step), or until it stops or maxSteps pass. True when it got there.
bool run_to(int32_t address, uint64_t maxSteps) {
    for (uint64_t i = 0; i < maxSteps; ++i) {
        step(&cpu);
        if ((cpu.mode & MODE_STOPPED) != 0) return false;
        if (cpu.pc == uint32_t(address)) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Every file of the folder

TEST(ExampleFiles, FitTheEditorAndAssembleSilently) {
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(EXAMPLES)) {
        files.push_back(entry.path());
    }
    ASSERT_FALSE(files.empty()) << "no examples in " << EXAMPLES;
    for (const std::filesystem::path &path : files) {
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        const std::string stem = path.stem().string();
        EXPECT_EQ(path.extension(), ".qsm") << "Ctrl+L only opens .qsm files";
        EXPECT_FALSE(stem.empty());
        for (char c : stem) {
            EXPECT_TRUE(c >= 'a' && c <= 'z') << "the name should be one lower-case word";
        }

        const std::string text = read_text(path);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n') << "the last line needs its line feed";
        std::string upper = text;
        toUpperCase(upper.data());
        EXPECT_EQ(upper, text) << "the editor shows upper case only";

        size_t lines = 0;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);) {
            ++lines;
            EXPECT_LE(line.size(), LINE_WIDTH) << "line " << lines << ": " << line;
            for (char c : line) {
                EXPECT_TRUE(c >= 0x20 && c <= 0x7E)
                    << "line " << lines << " holds a byte the editor does not take: " << int(c);
            }
        }
        EXPECT_LE(lines, MAX_LINES);

        EXPECT_GT(assemble_and_start(upper), 0) << "no instructions";
    }
}

// ---------------------------------------------------------------------------------------------
// draw: the framebuffer

// The colour the window shows for a framebuffer byte, RRRGGGBB.
uint32_t rgba_of(uint8_t v) {
    const uint32_t red = (v >> 5) * 36, green = ((v >> 2) & 7) * 36, blue = (v & 3) * 85;
    return red << 24 | green << 16 | blue << 8 | 0xFF;
}

class DrawExample : public ::testing::Test {
  protected:
    void SetUp() override {
        gpuSurf = SDL_CreateRGBSurfaceWithFormat(0, 160, 160, 32, SDL_PIXELFORMAT_RGBA8888);
        ASSERT_NE(gpuSurf, nullptr) << SDL_GetError();
        gpuSurfDirty = 0;
    }
    void TearDown() override {
        SDL_FreeSurface(gpuSurf);
        gpuSurf = nullptr;
        gpuSurfDirty = 0;
    }

    // Every pixel holds (x xor y) + t, in memory and on the surface.
    void expect_picture(uint8_t t) {
        int wrong = 0;
        for (uint32_t y = 0; y < 160 && wrong < 5; ++y) {
            const auto *row = reinterpret_cast<const uint32_t *>(
                static_cast<const uint8_t *>(gpuSurf->pixels) + y * gpuSurf->pitch);
            for (uint32_t x = 0; x < 160 && wrong < 5; ++x) {
                const uint8_t want = uint8_t((x ^ y) + t);
                const uint8_t got = cpu.memory[FRAMEBUFFER_BASE + y * 160 + x];
                if (got != want || row[x] != rgba_of(want)) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") of picture " << int(t)
                                  << ": byte " << int(got) << ", expected " << int(want);
                    ++wrong;
                }
            }
        }
    }
};

TEST_F(DrawExample, FillsTheScreenWithTheXorPatternAndShiftsItsColours) {
    assemble_and_start(load_example("draw.qsm"));
    const int32_t frame = label("FRAME");
    constexpr uint64_t PICTURE_STEPS = 1'000'000; // one picture takes about 310000

    ASSERT_TRUE(run_to(frame, 100)) << "the set-up should fall into FRAME";
    ASSERT_TRUE(run_to(frame, PICTURE_STEPS)) << "the first picture never finished";
    expect_picture(0);
    EXPECT_EQ(gpuSurfDirty, 1);
    EXPECT_EQ(cpu.memory[FRAMEBUFFER_BASE - 1], 0) << "stored below the framebuffer";
    EXPECT_EQ(cpu.memory[FRAMEBUFFER_BASE + FRAMEBUFFER_SIZE], 0) << "stored past its end";

    ASSERT_TRUE(run_to(frame, PICTURE_STEPS)) << "the second picture never finished";
    expect_picture(1);
    EXPECT_EQ(cpu.memory[FRAMEBUFFER_BASE + FRAMEBUFFER_SIZE], 0) << "stored past its end";
    EXPECT_EQ(cpu.mode & MODE_STOPPED, 0);
}

// ---------------------------------------------------------------------------------------------
// counter: the seven-segment displays

// Bars a..g of the digits 0..9.
constexpr std::array<uint8_t, 10> DIGIT_BARS = {0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                                0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// The digit a display shows on its dark cyan background, or -1.
int shown_digit(const SevenSegment &display) {
    if ((display.value & 0x80) == 0) return -1;
    for (int d = 0; d < 10; ++d) {
        if ((display.value & 0x7F) == DIGIT_BARS[d]) return d;
    }
    return -1;
}

TEST(CounterExample, CountsFromZeroToNineThousandNineHundredNinetyNineAndStartsOver) {
    const std::span<SevenSegment *const, 4> shown = std::span(allDisplays).first<4>();
    const std::span<SevenSegment *const, 4> unused = std::span(allDisplays).last<4>();
    for (SevenSegment *d : shown)
        d->value = 0;
    for (SevenSegment *d : unused)
        d->value = 0;

    assemble_and_start(load_example("counter.qsm"));
    const int32_t tick = label("TICK");
    ASSERT_TRUE(run_to(tick, 200)) << "the set-up should fall into TICK";

    // Each later arrival at TICK follows one count shown on A (thousands) to D (ones).
    for (int count = 0; count <= 10000; ++count) {
        ASSERT_TRUE(run_to(tick, 200)) << "no next count after " << count - 1;
        const int expected = count % 10000;
        int value = 0;
        for (SevenSegment *d : shown) {
            const int digit = shown_digit(*d);
            ASSERT_GE(digit, 0) << "display shows 0x" << std::hex << int(d->value) << std::dec
                                << " at count " << expected;
            value = value * 10 + digit;
        }
        ASSERT_EQ(value, expected);
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cpu.memory[DISPLAY_BASE + i], shown[i]->value) << "display register " << i;
        EXPECT_EQ(unused[i]->value, 0) << "display " << char('E' + i) << " should stay dark";
    }
}

// ---------------------------------------------------------------------------------------------
// mirror: switches onto displays

TEST(MirrorExample, DisplaysFollowTheSwitchesAsTheyChange) {
    const std::array<uint16_t, 4> firstStates = {0x0003, 0x8001, 0x12FF, 0xA55A};
    const std::array<uint16_t, 4> laterStates = {0x0002, 0x7F80, 0x0000, 0xFFFF};
    for (int i = 0; i < 4; ++i)
        allSwitchBanks[i]->state = firstStates[i];
    for (SevenSegment *d : allDisplays)
        d->value = 0x55;

    assemble_and_start(load_example("mirror.qsm"));
    const int32_t loop = label("MIRROR");
    for (const auto &states : {firstStates, laterStates}) {
        for (int i = 0; i < 4; ++i)
            allSwitchBanks[i]->state = states[i];
        ASSERT_TRUE(run_to(loop, 100)) << "the loop never came round";
        ASSERT_TRUE(run_to(loop, 100)) << "the loop never came round";
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(allDisplays[2 * i]->value, states[i] >> 8)
                << "display " << char('A' + 2 * i) << " for bank " << char('A' + i);
            EXPECT_EQ(allDisplays[2 * i + 1]->value, states[i] & 0xFF)
                << "display " << char('B' + 2 * i) << " for bank " << char('A' + i);
            EXPECT_EQ(allSwitchBanks[i]->state, states[i]) << "the program moved a switch";
        }
    }
    for (SwitchBank *b : allSwitchBanks)
        b->state = 3;
}

// ---------------------------------------------------------------------------------------------
// tune: voice 0

struct Note {
    uint16_t frequency;
    uint64_t steps; // instructions from the volume store that starts it to the one that ends it
};

TEST(TuneExample, PlaysMaryHadALittleLambInDistinctPitchesAndRhythm) {
    clear_audio_data(&audioData);
    ToneChannel &voice = audioData.tones[0];
    assemble_and_start(load_example("tune.qsm"));

    std::vector<Note> notes;
    uint64_t onAt = 0;
    bool sounding = false;
    uint64_t steps = 0;
    for (; steps < 100'000 && (cpu.mode & MODE_HALT) == 0; ++steps) {
        step(&cpu);
        const bool on = voice.volume.load() != 0;
        if (on && !sounding) {
            notes.push_back({voice.frequency.load(), 0});
            EXPECT_EQ(voice.waveform.load(), 1u) << "note " << notes.size() << " not square";
            onAt = steps;
        } else if (!on && sounding) {
            notes.back().steps = steps - onAt;
        }
        sounding = on;
    }
    ASSERT_NE(cpu.mode & MODE_HALT, 0) << "the tune never reached its HLT";
    EXPECT_EQ(cpu.mode & MODE_ERROR, 0);
    EXPECT_EQ(voice.volume.load(), 0) << "the voice should fall silent at the end";
    for (int k = 1; k < 3; ++k) {
        EXPECT_EQ(audioData.tones[k].volume.load(), 0) << "voice " << k << " was touched";
    }

    // The pitch a voice plays in: 44100 * step / 256 Hz with step = f * 256 / 44100.
    auto pitch_step = [](uint16_t f) { return uint32_t(f) * 256 / 44100; };
    const uint16_t C = 1464, D = 1637, E = 1809, G = 2153;
    EXPECT_EQ(pitch_step(C), 8u);
    EXPECT_EQ(pitch_step(D), 9u);
    EXPECT_EQ(pitch_step(E), 10u);
    EXPECT_EQ(pitch_step(G), 12u);

    const std::vector<uint16_t> melody = {E, D, C, D, E, E, E, D, D, D, E, G, G,
                                          E, D, C, D, E, E, E, E, D, D, E, D, C};
    const std::vector<uint64_t> beats = {1, 1, 1, 1, 1, 1, 2, 1, 1, 2, 1, 1, 2,
                                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 4};
    ASSERT_EQ(notes.size(), melody.size());
    for (size_t i = 0; i < melody.size(); ++i) {
        EXPECT_EQ(notes[i].frequency, melody[i]) << "note " << i + 1;
    }

    // A note lasts a fixed part plus a whole number of equal beats.
    const uint64_t one = notes[0].steps;
    const uint64_t beat = notes[6].steps - one; // the first two-beat note
    // At frame speed the machine runs some 60 to 190 instructions a second, so a beat of 30 to
    // 60 instructions is a fraction of a second there.
    EXPECT_GE(beat, 30u);
    EXPECT_LE(beat, 60u);
    for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i].steps, one + (beats[i] - 1) * beat)
            << "note " << i + 1 << " should last " << beats[i] << " beats";
    }
}

} // namespace
