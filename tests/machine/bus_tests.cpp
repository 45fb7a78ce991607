// The memory bus: the memory map with each device register's effect, the bounds of memory,
// registers and the operand readers, and the reset.
#include <SDL.h>

#include <algorithm>
#include <string>
#include <vector>

#include "machine/operands.h"
#include "machine_fixture.h"

namespace {

// One observable piece of device state, read back after a store.
struct Observer {
    const char *name;
    // Reads its field at the moment of the call, so one table serves each test. Fields of
    // different widths are all widened to int to share a single comparison.
    int (*read)();
};

// Samples waiting in the ring, from the distance between its two indices. The modulo folds that
// distance into the range below PCM_RING_SIZE, so it can be compared directly with a count of
// samples.
int queued() {
    return static_cast<int>((audioData.pcm.writeIndex.load() - audioData.pcm.readIndex.load()) %
                            PCM_RING_SIZE);
}

// Every device field a bus store can reach.
const std::vector<Observer> &observers() {
    // Built on the first call and shared afterwards. The lambdas capture nothing, so they convert
    // to plain function pointers and look the globals up afresh on each read.
    static const std::vector<Observer> all = {
        {"tone0.volume", [] { return int(audioData.tones[0].volume.load()); }},
        {"tone0.waveform", [] { return int(audioData.tones[0].waveform.load()); }},
        {"tone0.phase", [] { return int(audioData.tones[0].phase.load()); }},
        {"tone0.frequency", [] { return int(audioData.tones[0].frequency.load()); }},
        {"tone1.volume", [] { return int(audioData.tones[1].volume.load()); }},
        {"tone1.waveform", [] { return int(audioData.tones[1].waveform.load()); }},
        {"tone1.phase", [] { return int(audioData.tones[1].phase.load()); }},
        {"tone1.frequency", [] { return int(audioData.tones[1].frequency.load()); }},
        {"tone2.volume", [] { return int(audioData.tones[2].volume.load()); }},
        {"tone2.waveform", [] { return int(audioData.tones[2].waveform.load()); }},
        {"tone2.phase", [] { return int(audioData.tones[2].phase.load()); }},
        {"tone2.frequency", [] { return int(audioData.tones[2].frequency.load()); }},
        {"pcm.volume", [] { return int(audioData.pcm.volume.load()); }},
        {"pcm.queued", queued},
        {"displayA", [] { return int(displayA.value); }},
        {"displayB", [] { return int(displayB.value); }},
        {"displayC", [] { return int(displayC.value); }},
        {"displayD", [] { return int(displayD.value); }},
        {"displayE", [] { return int(displayE.value); }},
        {"displayF", [] { return int(displayF.value); }},
        {"displayG", [] { return int(displayG.value); }},
        {"displayH", [] { return int(displayH.value); }},
        {"switchesA", [] { return int(switchesA.state); }},
        {"switchesB", [] { return int(switchesB.state); }},
        {"switchesC", [] { return int(switchesC.state); }},
        {"switchesD", [] { return int(switchesD.state); }},
        {"gpuSurfDirty", [] { return int(gpuSurfDirty); }},
    };
    return all;
}

struct StoreCase {
    uint32_t address;
    uint8_t value;
    const char *changes; // the one observer that changes, or nullptr for plain memory
    // Compared only for the observer named in changes; it plays no part when changes is nullptr.
    int expected;
};

// Each store into a zeroed machine changes exactly one device field, or none.
const StoreCase storeCases[] = {
    {0xDF00, 0x34, "pcm.queued", 1},
    {0xDF01, 0x12, nullptr, 0}, // sample low byte waits for the high byte
    {0xDF02, 200, "tone0.volume", 200},
    {0xDF03, 3, "tone0.waveform", 3},
    {0xDF04, 77, "tone0.phase", 77},
    {0xDF05, 0x01, "tone0.frequency", 0x100},
    {0xDF06, 0xB8, nullptr, 0}, // frequency low byte waits for the high byte
    {0xDF07, 11, "tone1.volume", 11},
    {0xDF08, 4, "tone1.waveform", 4},
    {0xDF09, 99, "tone1.phase", 99},
    {0xDF0A, 0x02, "tone1.frequency", 0x200},
    {0xDF0B, 0x55, nullptr, 0},
    {0xDF0C, 13, "tone2.volume", 13},
    {0xDF0D, 255, "tone2.waveform", 255},
    {0xDF0E, 1, "tone2.phase", 1},
    {0xDF0F, 0x03, "tone2.frequency", 0x300},
    {0xDF10, 0x66, nullptr, 0},
    {0xDF11, 90, "pcm.volume", 90},
    {0xDF12, 0x3F, "displayA", 0x3F},
    {0xDF13, 0x06, "displayB", 0x06},
    {0xDF14, 0x7F, "displayC", 0x7F},
    {0xDF15, 0x80, "displayD", 0x80},
    {0xDF16, 0xFF, "displayE", 0xFF},
    {0xDF17, 0x01, "displayF", 0x01},
    {0xDF18, 0x40, "displayG", 0x40},
    {0xDF19, 0x5B, "displayH", 0x5B},
    {0xDF1A, 0x11, nullptr, 0},
    {0xDF1F, 0x11, nullptr, 0},
    {0xDF20, 0xFF, nullptr, 0}, // switches cannot be set by a program
    {0xDF21, 0xFF, nullptr, 0},
    {0xDF26, 0xFF, nullptr, 0},
    {0xDF27, 0xFF, nullptr, 0},
    {0xDF28, 0x22, nullptr, 0},
    {0xDEFF, 0x22, nullptr, 0},
    {0xEEFF, 0x22, nullptr, 0},
    {0xEF00, 0x22, nullptr, 0}, // a pixel, but there is no surface to colour: nothing to upload
    {0x15300, 0x22, nullptr, 0},
    {0x000000, 0x22, nullptr, 0},
    {0x1FFFDF, 0x22, nullptr, 0},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StoreCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const StoreCase &c, std::ostream *os) {
    *os << "store to 0x" << std::hex << c.address;
}

class BusStore : public MachineTest, public testing::WithParamInterface<StoreCase> {};

// Relies on all observed device state being 0 at the start, since each observer other than the
// target is expected to read 0 afterwards. That is also why a frequency high byte of 0x01 gives
// exactly 0x100: the low byte beside it is still 0.
TEST_P(BusStore, ChangesOnlyItsOwnDeviceAndKeepsTheByte) {
    const StoreCase &c = GetParam();
    EXPECT_EQ(write_mem(m, c.address, c.value), 0);
    EXPECT_EQ(m->memory[c.address], c.value);
    for (const Observer &o : observers()) {
        // Going through std::string compares the text; comparing the two const char pointers
        // directly would compare addresses.
        bool target = c.changes != nullptr && std::string(c.changes) == o.name;
        EXPECT_EQ(o.read(), target ? c.expected : 0)
            << o.name << " after a store to 0x" << std::hex << c.address;
    }
    // A device register reads back the byte last stored, except in the switch window.
    bool switchAddress = c.address >= 0xDF20 && c.address <= 0xDF27;
    // In the switch window a load returns the bank, which is 0 here, although the check on
    // m->memory above has just found the stored byte there.
    EXPECT_EQ(read_mem(m, c.address), switchAddress ? 0 : c.value);
}

INSTANTIATE_TEST_SUITE_P(MemoryMap, BusStore, testing::ValuesIn(storeCases),
                         [](const testing::TestParamInfo<StoreCase> &info) {
                             char name[32];
                             // Test names may hold only letters, digits and underscores and must
                             // be unique within the suite, so an address may appear only once in
                             // storeCases. 0xDF00 becomes At00DF00.
                             std::snprintf(name, sizeof name, "At%06X", info.param.address);
                             return std::string(name);
                         });

using Bus = MachineTest;

TEST_F(Bus, FrequencyIsCommittedByTheHighByteWithTheStoredLowByte) {
    for (uint32_t voice = 0; voice < 3; voice++) {
        // The register blocks of the voices lie five addresses apart, with the high byte first:
        // 0xDF05 and 0xDF06, 0xDF0A and 0xDF0B, 0xDF0F and 0xDF10.
        uint32_t high = 0xDF05 + 5 * voice;
        uint32_t low = high + 1;
        write_mem(m, low, 0xB8);
        EXPECT_EQ(audioData.tones[voice].frequency.load(), 0) << "voice " << voice;
        write_mem(m, high, 0x01);
        // 0x01 and 0xB8 combine to 0x01B8, which is 440.
        EXPECT_EQ(audioData.tones[voice].frequency.load(), 440) << "voice " << voice;
        // The high byte alone combines with whatever low byte is in memory at that moment.
        write_mem(m, low, 0x00);
        EXPECT_EQ(audioData.tones[voice].frequency.load(), 440) << "voice " << voice;
        write_mem(m, high, 0x02);
        // The low byte is now 0x00, so the result is 0x0200 and not 0x02B8.
        EXPECT_EQ(audioData.tones[voice].frequency.load(), 0x200) << "voice " << voice;
    }
}

TEST_F(Bus, SampleIsQueuedByTheHighByteInOrder) {
    write_mem(m, 0xDF01, 0x12);
    write_mem(m, 0xDF00, 0x34);
    // A high byte queues a sample each time it is stored, and the low byte is not used up by it:
    // 0x12 is still in memory, which makes the second sample 0x5612.
    write_mem(m, 0xDF00, 0x56); // same low byte again
    write_mem(m, 0xDF01, 0xFF);
    write_mem(m, 0xDF00, 0xFF);
    EXPECT_EQ(pcm_buffer_pop(&audioData.pcm), 0x3412);
    EXPECT_EQ(pcm_buffer_pop(&audioData.pcm), 0x5612);
    EXPECT_EQ(pcm_buffer_pop(&audioData.pcm), 0xFFFF);
    EXPECT_TRUE(pcm_buffer_empty(&audioData.pcm));
}

TEST_F(Bus, SampleStoresIntoAFullQueueAreDropped) {
    write_mem(m, 0xDF01, 0x01);
    // The ring counts as full at 4095 samples. Each store of the high byte alone queues another
    // 0x0001, because the low byte stays in memory.
    for (int i = 0; i < 4095; i++)
        write_mem(m, 0xDF00, 0x00);
    ASSERT_TRUE(pcm_buffer_full(&audioData.pcm));
    // A different low byte marks the extra sample as 0x0002, so it would show up among the queued
    // 0x0001 values if it had overwritten one of them.
    write_mem(m, 0xDF01, 0x02);
    // A dropped sample is no failed store: the result is still 0, unlike the 1 returned for an
    // address beyond memory.
    EXPECT_EQ(write_mem(m, 0xDF00, 0x00), 0);
    EXPECT_EQ(queued(), 4095);
    for (int i = 0; i < 4095; i++)
        ASSERT_EQ(pcm_buffer_pop(&audioData.pcm), 0x0001);
    EXPECT_TRUE(pcm_buffer_empty(&audioData.pcm));
}

TEST_F(Bus, SwitchAddressesReadTheBanksHighByteFirst) {
    switchesA.state = 0x1234;
    switchesB.state = 0xABCD;
    switchesC.state = 0x8001;
    switchesD.state = 0x00FF;
    // Two addresses per bank, A to D, each with its high byte first: 0x1234 in bank A gives 0x12
    // at 0xDF20 and 0x34 at 0xDF21.
    const uint8_t expected[8] = {0x12, 0x34, 0xAB, 0xCD, 0x80, 0x01, 0x00, 0xFF};
    for (uint32_t i = 0; i < 8; i++) {
        // What the program stored there stays in memory but is never what a load sees.
        write_mem(m, 0xDF20 + i, 0x5A);
        EXPECT_EQ(read_mem(m, 0xDF20 + i), expected[i]) << "address 0x" << std::hex << 0xDF20 + i;
        EXPECT_EQ(m->memory[0xDF20 + i], 0x5A);
    }
    // The 0x5A bytes stored over the window above must not have reached the banks themselves.
    EXPECT_EQ(switchesA.state, 0x1234);
    EXPECT_EQ(switchesD.state, 0x00FF);
    // Wider loads go through the same byte loads.
    EXPECT_EQ(read_mem16(m, 0xDF20), 0x3412);
    // This load straddles the edge of the window: its lowest byte comes from plain memory at
    // 0xDF1F, the other two from bank A.
    EXPECT_EQ(read_mem24(m, 0xDF1F), 0x341200u | m->memory[0xDF1F]);
    EXPECT_EQ(read_mem(m, 0xDF1F), 0);
    EXPECT_EQ(read_mem(m, 0xDF28), 0);
}

TEST_F(Bus, SwitchStateAfterStartUpReadsThree) {
    switchesA.state = 3; // as the banks are created
    EXPECT_EQ(read_mem(m, 0xDF20), 0);
    EXPECT_EQ(read_mem(m, 0xDF21), 3);
}

TEST_F(Bus, AddressesBeyondMemoryAreRefused) {
    // 0x1FFFE0 is the first address after MAX_ADDRESS. The largest values would show an index that
    // is cut down or wraps instead of being refused.
    for (uint32_t address : {0x1FFFE0u, 0x1FFFE1u, 0x200000u, 0xFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(write_mem(m, address, 0x77), 1) << std::hex << address;
        EXPECT_EQ(read_mem(m, address), 0) << std::hex << address;
    }
    // Scanning the whole memory shows that a refused store did not land at some other address. The
    // registers and pc are checked too, as they belong to the same record.
    EXPECT_TRUE(std::all_of(m->memory, m->memory + MEMORY_SIZE, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(m->regs[0], 0);
    EXPECT_EQ(m->pc, 0u);
}

TEST_F(Bus, WideLoadsAreLittleEndianAndReadZeroPastTheEnd) {
    put(0x1000, {0x11, 0x22, 0x33});
    EXPECT_EQ(read_mem16(m, 0x1000), 0x2211);
    EXPECT_EQ(read_mem24(m, 0x1000), 0x332211u);
    m->memory[MAX_ADDRESS - 1] = 0xAA;
    m->memory[MAX_ADDRESS] = 0xBB;
    // Only the byte beyond the end reads as 0; the one still inside memory keeps its place as the
    // low byte.
    EXPECT_EQ(read_mem16(m, MAX_ADDRESS), 0x00BB);
    EXPECT_EQ(read_mem24(m, MAX_ADDRESS - 1), 0x00BBAAu);
    EXPECT_EQ(read_mem24(m, MAX_ADDRESS), 0x0000BBu);
    // Past the end never wraps round to address 0.
    put(0, {0x99, 0x98});
    // Adding 1 to 0xFFFFFFFF in 32 bits gives 0, where 0x99 now lies, so a wrapping load would
    // return 0x9900. The 24-bit load below would reach the same byte with its third read.
    EXPECT_EQ(read_mem16(m, 0xFFFFFFFF), 0);
    EXPECT_EQ(read_mem24(m, 0xFFFFFFFE), 0u);
}

TEST_F(Bus, RegisterAccessGuardsIndexesOfSixtyFourAndUp) {
    EXPECT_EQ(write_reg(m, 63, 0x42), 0);
    EXPECT_EQ(read_reg(m, 63), 0x42);
    for (uint8_t index : {64, 100, 255}) {
        EXPECT_EQ(write_reg(m, index, 0x99), 1);
        EXPECT_EQ(read_reg(m, index), 0);
    }
    // R63 is left out because it holds 0x42 from above. If indexes were cut to six bits instead of
    // refused, 64 would have changed R0 and 100 would have changed R36.
    for (int i = 0; i < 63; i++)
        EXPECT_EQ(m->regs[i], 0) << "R" << i;
}

TEST_F(Bus, OperandReadersAdvancePcAndClamp) {
    // Four register operands of one byte, then three addresses of three bytes, low byte first: 13
    // bytes in all, which is why pc ends at 0x10D.
    put(0x100, {5, 0x3F, 0x40, 0xFF, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xDF, 0xFF, 0x1F});
    m->pc = 0x100;
    EXPECT_EQ(read_reg_number(m), 5);
    EXPECT_EQ(read_reg_number(m), 0x3F);
    EXPECT_EQ(read_reg_number(m), 0); // 0x40 selects R0
    // An operand out of range is replaced by 0, not masked: the low six bits of 0xFF would have
    // selected R63.
    EXPECT_EQ(read_reg_number(m), 0); // 0xFF selects R0
    EXPECT_EQ(m->pc, 0x104u);
    EXPECT_EQ(read_address_argument(m), 0x123456u);
    EXPECT_EQ(read_address_argument(m), MAX_ADDRESS); // 0xFFFFFF
    EXPECT_EQ(read_address_argument(m), MAX_ADDRESS); // exactly 0x1FFFDF
    EXPECT_EQ(m->pc, 0x10Du);
    // At the very end the bytes past memory read 0.
    m->memory[MAX_ADDRESS] = 0x07;
    m->pc = MAX_ADDRESS;
    EXPECT_EQ(read_address_argument(m), 0x07u);
    // The pc moves on by the full operand length even when part of it lies past memory; it is not
    // clamped, and the next read from there yields 0.
    EXPECT_EQ(m->pc, MAX_ADDRESS + 3);
    EXPECT_EQ(read_reg_number(m), 0);
}

TEST_F(Bus, ResetZeroesTheRecordAndHalts) {
    // The pattern makes each field non-zero first, so the zeros below can only come from init_cpu
    // and not from the fixture.
    std::memset(m, 0xAB, sizeof *m);
    init_cpu(m);
    EXPECT_EQ(m->mode, MODE_HALT | MODE_SECOND);
    // Pins the numeric value as well, so a change to the mode constants does not go unnoticed.
    EXPECT_EQ(m->mode, 0x22);
    EXPECT_TRUE(std::all_of(std::begin(m->regs), std::end(m->regs), [](uint8_t v) { return !v; }));
    EXPECT_TRUE(std::all_of(m->memory, m->memory + MEMORY_SIZE, [](uint8_t v) { return !v; }));
    EXPECT_TRUE(
        std::all_of(std::begin(m->stack), std::end(m->stack), [](uint32_t v) { return !v; }));
    EXPECT_TRUE(
        std::all_of(std::begin(m->lineMap), std::end(m->lineMap), [](uint32_t v) { return !v; }));
    EXPECT_EQ(m->pc, 0u);
    EXPECT_EQ(m->sp, 0u);
    EXPECT_EQ(m->flags, 0);
    EXPECT_EQ(m->programSize, 0u);
    EXPECT_EQ(m->cycles, 0u);
}

TEST_F(Bus, ResetLeavesTheDevicesAlone) {
    write_mem(m, 0xDF02, 100);
    write_mem(m, 0xDF12, 0x3F);
    switchesB.state = 7;
    init_cpu(m);
    EXPECT_EQ(audioData.tones[0].volume.load(), 100);
    EXPECT_EQ(displayA.value, 0x3F);
    EXPECT_EQ(switchesB.state, 7);
    // After a reset memory and device disagree: the register's byte is 0 while the display still
    // shows 0x3F.
    EXPECT_EQ(m->memory[0xDF12], 0);
}

// The framebuffer, drawn into a real surface of the layer.
class Framebuffer : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        useSurface(160);
    }
    void TearDown() override {
        // Cleared before the surfaces are freed, so the global never points at a freed one.
        gpuSurf = nullptr;
        for (SDL_Surface *s : surfaces)
            SDL_FreeSurface(s);
    }
    // May be called again within a test: the earlier surface stays in the list and is freed in
    // TearDown. If creation fails, the assertion leaves this function before gpuSurf is touched.
    void useSurface(int width) {
        SDL_Surface *s =
            SDL_CreateRGBSurfaceWithFormat(0, width, 160, 32, SDL_PIXELFORMAT_RGBA8888);
        ASSERT_NE(s, nullptr) << SDL_GetError();
        surfaces.push_back(s);
        gpuSurf = s;
        gpuSurfDirty = 0;
    }
    uint32_t word(int x, int y) const {
        // The pitch is in bytes and may exceed the visible width, so the row is found by bytes and
        // only then indexed in 32-bit words.
        auto *row = reinterpret_cast<const uint8_t *>(gpuSurf->pixels) + y * gpuSurf->pitch;
        return reinterpret_cast<const uint32_t *>(row)[x];
    }
    // The pixel's colour as the layer reads it back through the surface's own format.
    SDL_Color colour(int x, int y) const {
        SDL_Color c;
        SDL_GetRGBA(word(x, y), gpuSurf->format, &c.r, &c.g, &c.b, &c.a);
        return c;
    }
    // Counts non-zero words, so it needs a surface that began as zeros. Even a black pixel counts
    // once drawn, because its alpha of 255 makes the word 0x000000FF.
    int changedWords() const {
        int count = 0;
        for (int y = 0; y < gpuSurf->h; y++)
            for (int x = 0; x < gpuSurf->w; x++)
                count += word(x, y) != 0;
        return count;
    }
    std::vector<SDL_Surface *> surfaces;
};

struct Corner {
    uint32_t address;
    int x, y;
};

TEST_F(Framebuffer, StoresLandOnTheirPixel) {
    // A pixel's address is 0xEF00 + 160 * y + x. For 0x11111 the offset is 8721, which is 54 * 160
    // + 81.
    const Corner corners[] = {
        {0xEF00, 0, 0}, {0xEF9F, 159, 0}, {0xEFA0, 0, 1}, {0x152FF, 159, 159}, {0x11111, 81, 54}};
    for (const Corner &c : corners) {
        // Wipes the pixel of the previous round, otherwise changedWords would count it too.
        std::memset(gpuSurf->pixels, 0, gpuSurf->pitch * gpuSurf->h);
        gpuSurfDirty = 0;
        EXPECT_EQ(write_mem(m, c.address, 0xE0), 0);
        EXPECT_EQ(gpuSurfDirty, 1) << std::hex << c.address;
        EXPECT_EQ(word(c.x, c.y), 0xFC0000FFu) << std::hex << c.address;
        EXPECT_EQ(changedWords(), 1) << std::hex << c.address;
        EXPECT_EQ(read_mem(m, c.address), 0xE0); // the byte, not a colour
    }
}

TEST_F(Framebuffer, StoreJustPastTheWindowIsPlainMemory) {
    EXPECT_EQ(write_mem(m, 0x15300, 0xFF), 0);
    EXPECT_EQ(write_mem(m, 0xEEFF, 0xFF), 0);
    EXPECT_EQ(gpuSurfDirty, 0);
    EXPECT_EQ(changedWords(), 0);
}

TEST_F(Framebuffer, ColoursAreRgb332Packed) {
    struct Expected {
        uint8_t value, r, g, b;
    };
    // Red and green have three bits in steps of 36, blue two bits in steps of 85. 0x92 is 100 100
    // 10 in binary: 4 * 36 = 144 twice, and 2 * 85 = 170.
    const Expected table[] = {{0x00, 0, 0, 0},    {0xFF, 252, 252, 255}, {0xE0, 252, 0, 0},
                              {0x1C, 0, 252, 0},  {0x03, 0, 0, 255},     {0x92, 144, 144, 170},
                              {0x25, 36, 36, 85}, {0x4A, 72, 72, 170}};
    for (const Expected &e : table) {
        write_mem(m, 0xEF00, e.value);
        SDL_Color c = colour(0, 0);
        EXPECT_EQ(c.r, e.r) << "byte " << int(e.value);
        EXPECT_EQ(c.g, e.g) << "byte " << int(e.value);
        EXPECT_EQ(c.b, e.b) << "byte " << int(e.value);
        EXPECT_EQ(c.a, 255) << "byte " << int(e.value);
        EXPECT_EQ(rgb332_to_rgba8888(e.value), word(0, 0));
    }
    EXPECT_EQ(rgb332_to_rgba8888(0x92), 0x9090AAFFu);
}

TEST_F(Framebuffer, SecondStoreToAPixelWins) {
    write_mem(m, 0xEF05, 0x03);
    write_mem(m, 0xEF05, 0x1C);
    SDL_Color c = colour(5, 0);
    EXPECT_EQ(c.g, 252);
    // The earlier blue is gone, so a store replaces the pixel and does not blend with it.
    EXPECT_EQ(c.b, 0);
}

TEST_F(Framebuffer, RowPitchOfTheSurfaceIsRespected) {
    useSurface(200); // rows of 200 words: pixel (0, 1) is word 200, not 160
    write_mem(m, 0xEFA0, 0xFF);
    EXPECT_EQ(word(0, 1), 0xFCFCFFFFu);
    // A row length fixed at 160 words would have put the pixel here.
    EXPECT_EQ(word(160, 0), 0u);
    EXPECT_EQ(changedWords(), 1);
}

TEST_F(Framebuffer, ResetKeepsThePicture) {
    write_mem(m, 0xEF00, 0xFF);
    init_cpu(m);
    EXPECT_EQ(read_mem(m, 0xEF00), 0);
    EXPECT_EQ(word(0, 0), 0xFCFCFFFFu);
}

TEST_F(Framebuffer, NoSurfaceStoresOnlyTheByte) {
    gpuSurf = nullptr;
    // The stride of 97 shares no factor with the row length of 160, so the stores spread over
    // differing columns without visiting all 25600 addresses.
    for (uint32_t address = 0xEF00; address < 0x15300; address += 97)
        EXPECT_EQ(write_mem(m, address, 0xAA), 0);
    EXPECT_EQ(m->memory[0xEF00], 0xAA);
    EXPECT_EQ(gpuSurfDirty, 0); // nothing to upload
}

} // namespace
