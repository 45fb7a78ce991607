// The layout of a loaded text into editor lines; see editorlayout.h.
#include "text/editorlayout.h"

#include <cstring>

TextLayout lay_out_text(const char *text, int32_t width, int32_t lines, LaidOutLine put,
                        void *context) {
    const size_t columns = static_cast<size_t>(width);
    const char *p = text;
    const char *end = text + std::strlen(text);
    int32_t i = 0;
    int32_t textLine = 0;
    while (p < end && i < lines) {
        const auto *newline = static_cast<const char *>(std::memchr(p, '\n', end - p));
        const char *lineEnd = newline != nullptr ? newline : end;
        // One text line fills as many editor lines as it needs, at least one.
        do {
            size_t n = static_cast<size_t>(lineEnd - p);
            if (n > columns) n = columns;
            put(context, i, p, n, textLine);
            p += n;
            ++i;
        } while (p < lineEnd && i < lines);
        if (p == newline) {
            ++p;
            ++textLine;
        }
    }
    return {i, p < end ? p : nullptr};
}
