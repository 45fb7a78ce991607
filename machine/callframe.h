// The call frame: what CALL pushes onto the machine's stack and RET pops off it, written once
// for step, the fast path and the history.
//
// A frame occupies stack[sp + 1] .. stack[sp + FRAME_ENTRIES] in push order: the return address,
// register entries 0..15, the flags. Register entry k holds R(4k) | R(4k+1) << 8 | R(4k+2) << 16,
// so R3, R7, ..., R63 are not part of a frame and a RET leaves them as they are. A frame is
// pushed only when it fits below STACK_TOP (machine/operands.h) and popped only when sp holds a
// whole one.
//
// The registers come in two forms: the machine record's bytes (CpuState::regs, what step reads)
// and the fast path's words, one 32-bit word per register holding its byte. The fast path keeps
// its registers as words while a run goes on because the host forwards a word store to a later
// word load at once, where a byte store makes the next load of the same byte wait several
// cycles: every register an instruction writes is read again by one soon after. The wide variant
// of the word form reads the words 16 bytes at a time and narrows them into the frame's entries
// with three packs per 16 registers. A wide load over a narrow store still in flight waits until
// the store reaches the cache, but only for the few registers written just before a CALL, and
// that wait costs less than composing each entry from its own word loads (the mixed loop of the
// benchmarks ran at 562 M instructions/s with one load per word, 620 M/s with these). It keeps
// the frame's entries in 16-byte vectors, which a RET then loads as CALL stored them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "machine/memory.h"
#include "machine/operands.h"

// Whether a CALL at stack depth sp pushes a frame. Written as a subtraction so that no sp, however
// large, can wrap the test round.
constexpr bool frame_fits(uint32_t sp) {
    return sp <= STACK_TOP - FRAME_ENTRIES;
}
// Whether a RET at stack depth sp pops one: sp only ever moves by whole frames, and one that does
// not hold a whole frame restores nothing rather than read below entry 1 or past the stack's end.
constexpr bool frame_held(uint32_t sp) {
    return sp >= FRAME_ENTRIES && sp <= STACK_TOP;
}

// --- The machine record's bytes ---------------------------------------------------------------

// Eight registers, two entries, at a time: four registers read as one little-endian word with the
// top byte masked off.
[[gnu::always_inline]] inline uint64_t load_register_bytes(const uint8_t *r) {
    uint64_t word;
    std::memcpy(&word, r, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

[[gnu::always_inline]] inline void store_register_bytes(uint8_t *r, uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    std::memcpy(r, &word, sizeof word);
}

constexpr uint64_t ENTRY_PAIR_MASK = uint64_t{FRAME_ENTRY_MASK} << 32 | FRAME_ENTRY_MASK;

// Writes the frame of registers regs at frame (stack + sp + 1; the caller checked frame_fits and
// moves sp).
[[gnu::always_inline]] inline void push_frame_bytes(uint32_t *frame, const uint8_t *regs,
                                                    uint32_t returnAddress, uint8_t flags) {
    frame[0] = returnAddress;
    for (uint32_t k = 0; k < 16; k += 2) {
        const uint64_t pair = load_register_bytes(&regs[4 * k]) & ENTRY_PAIR_MASK;
        frame[1 + k] = static_cast<uint32_t>(pair);
        frame[2 + k] = static_cast<uint32_t>(pair >> 32);
    }
    frame[FRAME_ENTRIES - 1] = flags;
}

// Restores the registers of the frame at frame into regs (R(4k+3) stays); the caller takes the
// return address and the flags from frame[0] and frame[FRAME_ENTRIES - 1].
[[gnu::always_inline]] inline void pop_frame_bytes(const uint32_t *frame, uint8_t *regs) {
    for (uint32_t k = 0; k < 16; k += 2) {
        const uint64_t pair = frame[1 + k] | static_cast<uint64_t>(frame[2 + k]) << 32;
        const uint64_t kept = load_register_bytes(&regs[4 * k]) & ~ENTRY_PAIR_MASK;
        store_register_bytes(&regs[4 * k], kept | (pair & ENTRY_PAIR_MASK));
    }
}

// --- The fast path's words --------------------------------------------------------------------

// Register entry k of the words w.
[[gnu::always_inline]] inline uint32_t register_entry(const uint32_t *w, uint32_t k) {
    return w[4 * k] | w[4 * k + 1] << 8 | w[4 * k + 2] << 16;
}

#if defined(__SSE2__)
// Registers 16q .. 16q+15 of the words w as one vector of their bytes: four 16-byte loads of the
// words, narrowed (every word holds a byte, so the saturating packs keep it as it is).
[[gnu::always_inline]] inline __m128i register_bytes(const uint32_t *w, int q) {
    auto four = [&](int k) __attribute__((always_inline)) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + 16 * q + 4 * k));
    };
    return _mm_packus_epi16(_mm_packs_epi32(four(0), four(1)), _mm_packs_epi32(four(2), four(3)));
}

// Register entries 4q .. 4q+3 of the words w as one vector: their bytes with every fourth one,
// R(4k+3), masked off.
[[gnu::always_inline]] inline __m128i register_entries(const uint32_t *w, int q) {
    return _mm_and_si128(register_bytes(w, q), _mm_set1_epi32(static_cast<int>(FRAME_ENTRY_MASK)));
}

// register_entries without reading R(4k+3): each entry's first two words in one 8-byte load, its
// third in a load of its own.
[[gnu::always_inline]] inline __m128i register_entries_apart(const uint32_t *w, int q) {
    auto entry = [&](int k) __attribute__((always_inline)) {
        const uint32_t *const at = w + 16 * q + 4 * k;
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(at)),
                                  _mm_cvtsi32_si128(static_cast<int>(at[2])));
    };
    return _mm_packus_epi16(_mm_packs_epi32(entry(0), entry(1)),
                            _mm_packs_epi32(entry(2), entry(3)));
}

// The 16 bytes of bytes as the words w[16q] .. w[16q+15].
[[gnu::always_inline]] inline void store_register_words(uint32_t *w, int q, __m128i bytes) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_unpacklo_epi8(bytes, zero);
    const __m128i high = _mm_unpackhi_epi8(bytes, zero);
    __m128i *const to = reinterpret_cast<__m128i *>(w + 16 * q);
    _mm_storeu_si128(to, _mm_unpacklo_epi16(low, zero));
    _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(low, zero));
    _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(high, zero));
    _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(high, zero));
}
#endif

// push_frame_bytes for the words w.
[[gnu::always_inline]] inline void push_frame_words(uint32_t *frame, const uint32_t *w,
                                                    uint32_t returnAddress, uint8_t flags) {
    frame[0] = returnAddress;
#if defined(__SSE2__)
    for (int q = 0; q < 4; q++)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(frame + 1 + 4 * q), register_entries(w, q));
#else
    for (uint32_t k = 0; k < 16; k++)
        frame[1 + k] = register_entry(w, k);
#endif
    frame[FRAME_ENTRIES - 1] = flags;
}

// pop_frame_bytes for the words w.
[[gnu::always_inline]] inline void pop_frame_words(const uint32_t *frame, uint32_t *w) {
#if defined(__SSE2__)
    auto restore = [&](int q) __attribute__((always_inline)) {
        uint32_t *const at = w + 16 * q;
        // R(4k+3) stays: read before the entries' words are stored over it, written back after.
        const uint32_t kept0 = at[3], kept1 = at[7], kept2 = at[11], kept3 = at[15];
        store_register_words(w, q,
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(frame + 1 + 4 * q)));
        at[3] = kept0;
        at[7] = kept1;
        at[11] = kept2;
        at[15] = kept3;
    };
    restore(0);
    restore(1);
    restore(2);
    restore(3);
#else
    for (uint32_t k = 0; k < 16; k++) {
        const uint32_t entry = frame[1 + k];
        w[4 * k] = entry & 0xFF;
        w[4 * k + 1] = entry >> 8 & 0xFF;
        w[4 * k + 2] = entry >> 16 & 0xFF;
    }
#endif
}
