// A machine of its own for each test, with the devices behind the bus put back to rest.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "devices/audio.h"
#include "devices/peripheraldata.h"
#include "devices/sevenseg.h"
#include "devices/switches.h"
#include "machine/core.h"

class MachineTest : public testing::Test {
  protected:
    // Heap-allocated and zeroed: the record is over 3 MB.
    std::unique_ptr<CpuState> owned = std::make_unique<CpuState>();
    CpuState *m = owned.get();

    void SetUp() override {
        init_cpu(m);
        m->mode = 0; // running, at full speed
        clear_audio_data(&audioData);
        for (SevenSegment *display : allDisplays)
            display->value = 0;
        for (SwitchBank *bank : allSwitchBanks)
            bank->state = 0;
        gpuSurf = nullptr;
        gpuSurfDirty = 0;
    }

    // Lays bytes into memory directly, without device effects, as the assembler does.
    void put(uint32_t address, std::initializer_list<uint8_t> bytes) {
        std::memcpy(&m->memory[address], bytes.begin(), bytes.size());
    }

    // Lays a program of whole slots from address 0 and makes it the assembled program.
    void program(std::initializer_list<std::vector<uint8_t>> slots) {
        uint32_t address = 0;
        for (const std::vector<uint8_t> &slot : slots) {
            std::copy(slot.begin(), slot.end(), &m->memory[address]);
            address += 8;
        }
        m->programSize = address;
    }
};
