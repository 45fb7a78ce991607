// The code editor's word colours; see codecolours.h.
#include "ui/codecolours.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "assembler/assembler.h"

// Indexed by CodeColour, so the rows must keep the order of the enum.
const SDL_Color CODE_PALETTE[CODE_COLOUR_COUNT] = {
    {255, 255, 255, 255}, // plain
    {110, 190, 255, 255}, // mnemonic: light blue
    {120, 230, 120, 255}, // register: green
    {250, 170, 80, 255},  // number: orange
    {235, 130, 235, 255}, // label: pink
    {150, 150, 150, 255}, // comment: grey
    {255, 235, 100, 255}, // bracket: yellow
};

namespace {

// Signs belong to a word so that -1 and 0x-1F stay whole; the price is that R1+2 is one word too,
// and is coloured as neither register nor number. The cast is needed because isalnum is undefined
// for negative char values.
bool wordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-' ||
           c == '+';
}

bool isRegister(const char *word, size_t length) {
    // At most two digits pass: R07 is taken as 7, R063 is refused for its length and R64 for its
    // value.
    if (length < 2 || length > 3 || (word[0] != 'R' && word[0] != 'r')) return false;
    int value = 0;
    for (size_t i = 1; i < length; i++) {
        if (!std::isdigit(static_cast<unsigned char>(word[i]))) return false;
        value = value * 10 + (word[i] - '0');
    }
    return value <= 63;
}

bool isNumber(const char *word, size_t length) {
    size_t i = 0;
    // A sign may follow the prefix, as in 0x-1F. A bare 0x is too short for this branch and fails
    // below at the x. Only the form is checked, not the size of the value.
    if (length >= 3 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        i = 2;
        if (word[i] == '+' || word[i] == '-') i++;
        if (i == length) return false;
        for (; i < length; i++)
            if (!std::isxdigit(static_cast<unsigned char>(word[i]))) return false;
        return true;
    }
    if (word[0] == '-' || word[0] == '+') i = 1;
    if (i == length) return false;
    for (; i < length; i++)
        if (!std::isdigit(static_cast<unsigned char>(word[i]))) return false;
    return true;
}

// Used for both the sort and the search, which must agree on the order.
int compareNames(const void *a, const void *b) {
    return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

bool isLabel(const CodeLabels *labels, const char *word, size_t length) {
    // The limit leaves room for the final zero in name, and collect_code_labels stores no longer
    // label either.
    if (labels == nullptr || length == 0 || length > 35) return false;
    char name[36];
    for (size_t i = 0; i < length; i++)
        name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[i])));
    name[length] = '\0';
    return std::bsearch(name, labels->names, static_cast<size_t>(labels->count),
                        sizeof labels->names[0], compareNames) != nullptr;
}

// The label a line defines: its text before the first colon (outside a comment), trimmed.
bool labelOf(const char *text, const char **start, size_t *length) {
    // The results point into text and are written only on success. For "  LOOP : ADD", start is at
    // offset 2 and length is 4. Only spaces are trimmed, not tabs.
    const char *colon = std::strchr(text, ':');
    const char *comment = std::strchr(text, ';');
    if (colon == nullptr || (comment != nullptr && comment < colon)) return false;
    const char *s = text;
    while (*s == ' ')
        s++;
    if (*s == '#') return false;
    const char *e = colon;
    while (e > s && e[-1] == ' ')
        e--;
    if (e == s) return false;
    *start = s;
    *length = static_cast<size_t>(e - s);
    return true;
}

} // namespace

// Names are stored in upper case, as isLabel looks them up, so case does not matter. Labels over
// 35 characters are skipped, and collecting stops when the room is full. Duplicates stay in the
// table, which does not disturb a search that only asks whether a name is there.
void collect_code_labels(const char *const *lines, int32_t count, CodeLabels *labels) {
    labels->count = 0;
    for (int32_t i = 0; i < count && labels->count < CODE_LABEL_ROOM; i++) {
        const char *start = nullptr;
        size_t length = 0;
        if (!labelOf(lines[i], &start, &length) || length > 35) continue;
        char *name = labels->names[labels->count++];
        for (size_t k = 0; k < length; k++)
            name[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(start[k])));
        name[length] = '\0';
    }
    std::qsort(labels->names, static_cast<size_t>(labels->count), sizeof labels->names[0],
               compareNames);
}

// kinds needs room for strlen(text) bytes; the final zero gets no kind. In "LOOP: ADD R1, 10",
// offsets 0 to 4 become label, 6 to 8 mnemonic if getOpcode knows ADD, 10 and 11 register, 14 and
// 15 number.
void colour_code_line(const char *text, const CodeLabels *labels, uint8_t *kinds) {
    const size_t length = std::strlen(text);
    std::memset(kinds, CODE_PLAIN, length);
    size_t i = 0;
    while (i < length && text[i] == ' ')
        i++;
    if (i < length && text[i] == '#') {
        std::memset(kinds + i, CODE_COMMENT, length - i);
        return;
    }
    const char *labelStart = nullptr;
    size_t labelLength = 0;
    if (labelOf(text, &labelStart, &labelLength)) {
        const size_t at = static_cast<size_t>(labelStart - text);
        // The name and its colon.
        std::memset(kinds + at, CODE_LABEL,
                    static_cast<size_t>(std::strchr(text, ':') - text) + 1 - at);
        // Scanning resumes after the colon, so the next word is still tested as the mnemonic.
        i = static_cast<size_t>(std::strchr(text, ':') - text) + 1;
    }
    bool mnemonicSeen = false;
    while (i < length) {
        const char c = text[i];
        if (c == ';') {
            std::memset(kinds + i, CODE_COMMENT, length - i);
            return;
        }
        if (c == '[' || c == ']') {
            kinds[i++] = CODE_BRACKET;
            continue;
        }
        if (!wordChar(c)) {
            // Spaces, commas and other separators keep the plain kind set at the start.
            i++;
            continue;
        }
        size_t end = i;
        while (end < length && wordChar(text[end]))
            end++;
        const char *word = text + i;
        const size_t n = end - i;
        uint8_t kind = CODE_PLAIN;
        if (!mnemonicSeen) {
            // Set even when the lookup fails: only the first word can be a mnemonic, and an
            // unknown one stays plain even if it looks like a register.
            mnemonicSeen = true;
            char mnemonic[MNEMONIC_SIZE];
            // The word is not zero-terminated inside the line, so it is copied; one too long for
            // the buffer stays plain.
            if (n < sizeof mnemonic) {
                std::memcpy(mnemonic, word, n);
                mnemonic[n] = '\0';
                if (getOpcode(mnemonic) != UNKNOWN_MNEMONIC) kind = CODE_MNEMONIC;
            }
        } else if (isRegister(word, n)) {
            // Registers and numbers are tested before labels, so an operand R1 is coloured as a
            // register even where a label R1 is defined.
            kind = CODE_REGISTER;
        } else if (isNumber(word, n)) {
            kind = CODE_NUMBER;
        } else if (isLabel(labels, word, n)) {
            kind = CODE_LABEL;
        }
        std::memset(kinds + i, kind, n);
        i = end;
    }
}
