# Writes a C++ source holding the bytes of INPUT as FONT_DATA and FONT_DATA_SIZE (app/datafiles.h),
# so the program carries a copy of its font. Included with INPUT and OUTPUT set, or run as
# cmake -DINPUT=font.ttf -DOUTPUT=font_data.cpp -P embed_font.cmake.
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _digits)
math(EXPR _size "${_digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
# Sixteen bytes a line (CMake's expressions have no counted repeats).
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 _line)
string(REGEX REPLACE "(${_line})" "\\1\n    " _bytes "${_bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Made by the build from the program's font file; do not edit.\n"
  "#include \"app/datafiles.h\"\n\n"
  "const unsigned char FONT_DATA[] = {\n    ${_bytes}\n};\n"
  "const size_t FONT_DATA_SIZE = ${_size};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
