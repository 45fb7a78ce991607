// The programs the benchmarks run: fixed source texts, so every run executes the same
// instructions in the same order.
//
// Depends on nothing but the standard library; the texts are in the source language of the code
// editor (upper case, at most 35 characters a line).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orlet_bench {

// The interpreter's mixed loop, about 17 instructions a round: arithmetic with and without
// flags, compares, a branch taken one round in four and not taken in the other three, a branch
// taken every round, a store and a load of plain memory, and a CALL/RET pair. It never halts:
// the closing JMP keeps it inside its loop, and R1 counts the rounds modulo 256.
inline const char *mixedProgram() {
    return "; A MIXED LOOP FOR THE BENCHMARKS\n"
           "        MOV 0 R1\n"
           "        MOV 2 R2\n"
           "        MOV 0 R5\n"
           "LOOP:   ADD R1 1\n"
           "        MOV R1 R3\n"
           "        AND R3 3\n"
           "        CMP R3 R2\n"
           "        JE SKIP     ; 1 IN 4 TAKEN\n"
           "        XOR R5 R1\n"
           "        SHL R5 1\n"
           "SKIP:   MOV R5 [0X2000]\n"
           "        MOV [0X2000] R6\n"
           "        SUB R6 R1\n"
           "        CALL TWICE\n"
           "        INC R8\n"
           "        CMP R6 R8\n"
           "        JNE LOOP\n"
           "        JMP LOOP\n"
           "TWICE:  ADD R7 R7   ; R7 IS\n"
           "        INC R7      ; NOT SAVED\n"
           "        RET\n";
}

// The counting loop of the side-by-side run: ADD and a conditional branch per iteration. The
// registers hold a byte, so three counters nest: each wraps after 256 rounds and so ends its
// loop, 256 x 256 x 256 = 16,777,216 rounds of the inner ADD and JNE, then HLT. The outer two
// levels add two instructions per 256 rounds.
constexpr uint64_t COUNT_LOOP_ITERATIONS = 16777216;

inline const char *countLoopProgram() {
    return "; 2^24 ROUNDS OF ADD AND JNE\n"
           "LOOP:   ADD R1 1\n"
           "        JNE LOOP\n"
           "        ADD R2 1\n"
           "        JNE LOOP\n"
           "        ADD R3 1\n"
           "        JNE LOOP\n"
           "        HLT\n";
}

// Instructions the count loop executes up to and including its HLT.
constexpr uint64_t COUNT_LOOP_INSTRUCTIONS =
    2 * COUNT_LOOP_ITERATIONS + 2 * (256 * 256) + 2 * 256 + 1;

// The same loop for spim: 32-bit registers count it in one loop of addiu and bne, then the
// count is printed (syscall 1) and the program exits (syscall 10).
inline std::string spimCountLoop(uint64_t iterations) {
    return "        .text\n"
           "        .globl main\n"
           "main:   li $t0, 0\n"
           "        li $t1, " +
           std::to_string(iterations) +
           "\n"
           "loop:   addiu $t0, $t0, 1\n"
           "        bne $t0, $t1, loop\n"
           "        move $a0, $t0\n"
           "        li $v0, 1\n"
           "        syscall\n"
           "        li $v0, 10\n"
           "        syscall\n";
}

// A 1000-line program of the size a student's largest source reaches: blocks of ten lines, each
// a label, a comment and eight instructions of every kind (immediates, registers, memory
// operands, compares, a forward branch, a backward branch), the last block closing with HLT.
// Each line has at most 35 characters; the labels are 100 of the table's 1024.
inline std::vector<std::string> thousandLineProgram() {
    std::vector<std::string> lines;
    lines.reserve(1000);
    char text[64];
    for (int block = 0; block < 100; block++) {
        const int r = block % 60;
        snprintf(text, sizeof text, "B%d:    MOV %d R%d", block, block * 7 % 256, r);
        lines.emplace_back(text);
        snprintf(text, sizeof text, "; BLOCK %d OF 100", block);
        lines.emplace_back(text);
        snprintf(text, sizeof text, "        ADD R%d R%d", r, r + 1);
        lines.emplace_back(text);
        snprintf(text, sizeof text, "        MOV R%d [0X%X]", r, 0x4000 + block * 16);
        lines.emplace_back(text);
        snprintf(text, sizeof text, "        MOV [0X%X] R%d", 0x4000 + block * 16, r + 2);
        lines.emplace_back(text);
        snprintf(text, sizeof text, "        XOR R%d 0X%02X", r + 2, block * 13 % 256);
        lines.emplace_back(text);
        snprintf(text, sizeof text, "        CMP R%d R%d", r, r + 2);
        lines.emplace_back(text);
        snprintf(text, sizeof text, "        JE B%d", block < 99 ? block + 1 : 0);
        lines.emplace_back(text);
        snprintf(text, sizeof text, "        JMPBS R%d 3 B%d", r + 1, block > 0 ? block - 1 : 0);
        lines.emplace_back(text);
        lines.emplace_back(block < 99 ? "        INC [0X5000]" : "        HLT");
    }
    return lines;
}

} // namespace orlet_bench
