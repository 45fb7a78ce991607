# SDL2, FreeType and SDL2_ttf for WebAssembly, built from Debian's source packages of the versions
# the desktop build links (tools/web.sh fetches them with apt-get source and names the three
# folders). The libraries are compiled straight from their file lists with their own
# configuration headers for Emscripten: SDL's configure run alone would try-link some three
# hundred little programs, which costs minutes under emcc, while these lists cost nothing.
#
# Defines SDL2::SDL2 and SDL2_ttf::SDL2_ttf, the targets the desktop build gets from
# find_package, so the rest of the build is the same.
set(ORLET_WEB_SDL2_SOURCE "" CACHE PATH "Unpacked libsdl2 source package")
set(ORLET_WEB_FREETYPE_SOURCE "" CACHE PATH "Unpacked freetype source package")
set(ORLET_WEB_SDL2_TTF_SOURCE "" CACHE PATH "Unpacked libsdl2-ttf source package")
foreach(_dir ORLET_WEB_SDL2_SOURCE ORLET_WEB_FREETYPE_SOURCE ORLET_WEB_SDL2_TTF_SOURCE)
  if(NOT EXISTS "${${_dir}}")
    message(FATAL_ERROR "${_dir} must name an unpacked source package (bash tools/web.sh does)")
  endif()
endforeach()

# The libraries' own code is not held to this program's warning flags.
set(_quiet -Wno-error -w)

# SDL2: include/SDL_config.h picks SDL_config_emscripten.h, which enables the Emscripten video,
# audio, timer and file-system drivers, the OpenGL ES 2 renderer (on WebGL) and no threads.
set(_sdl "${ORLET_WEB_SDL2_SOURCE}/src")
set(_sdl_dirs
  . atomic audio audio/disk audio/dummy audio/emscripten cpuinfo dynapi events file
  filesystem/emscripten haptic haptic/dummy hidapi joystick joystick/emscripten
  joystick/virtual libm loadso/dlopen locale locale/emscripten misc misc/emscripten power
  power/emscripten render render/opengles2 render/software sensor sensor/dummy stdlib thread
  thread/generic timer timer/unix video video/emscripten video/yuv2rgb)
set(_sdl_sources)
foreach(_d ${_sdl_dirs})
  file(GLOB _files "${_sdl}/${_d}/*.c")
  list(APPEND _sdl_sources ${_files})
endforeach()
add_library(orlet_web_sdl2 STATIC ${_sdl_sources})
target_include_directories(orlet_web_sdl2 PUBLIC "${ORLET_WEB_SDL2_SOURCE}/include")
target_compile_options(orlet_web_sdl2 PRIVATE ${_quiet})
add_library(SDL2::SDL2 ALIAS orlet_web_sdl2)

# FreeType: the TrueType driver and what it needs (sfnt tables, PostScript glyph names, the
# monochrome and smooth rasterizers, gzip for compressed tables), chosen by web/freetype_modules.h.
set(_ft "${ORLET_WEB_FREETYPE_SOURCE}/src")
add_library(orlet_web_freetype STATIC
  ${_ft}/base/ftbase.c ${_ft}/base/ftinit.c ${_ft}/base/ftsystem.c ${_ft}/base/ftdebug.c
  ${_ft}/base/ftbitmap.c ${_ft}/base/ftglyph.c ${_ft}/base/ftstroke.c ${_ft}/base/ftsynth.c
  ${_ft}/base/ftmm.c ${_ft}/truetype/truetype.c ${_ft}/sfnt/sfnt.c ${_ft}/psnames/psnames.c
  ${_ft}/raster/raster.c ${_ft}/smooth/smooth.c ${_ft}/gzip/ftgzip.c)
target_include_directories(orlet_web_freetype PUBLIC "${ORLET_WEB_FREETYPE_SOURCE}/include"
                                               PRIVATE "${CMAKE_CURRENT_LIST_DIR}")
target_compile_definitions(orlet_web_freetype PRIVATE FT2_BUILD_LIBRARY
                                                      "FT_CONFIG_MODULES_H=<freetype_modules.h>")
target_compile_options(orlet_web_freetype PRIVATE ${_quiet})

# SDL2_ttf: one file, without HarfBuzz shaping (the program draws single glyphs).
add_library(orlet_web_sdl2_ttf STATIC "${ORLET_WEB_SDL2_TTF_SOURCE}/SDL_ttf.c")
target_include_directories(orlet_web_sdl2_ttf PUBLIC "${ORLET_WEB_SDL2_TTF_SOURCE}")
target_compile_definitions(orlet_web_sdl2_ttf PRIVATE TTF_USE_HARFBUZZ=0)
target_compile_options(orlet_web_sdl2_ttf PRIVATE ${_quiet})
target_link_libraries(orlet_web_sdl2_ttf PUBLIC orlet_web_sdl2 PRIVATE orlet_web_freetype)
add_library(SDL2_ttf::SDL2_ttf ALIAS orlet_web_sdl2_ttf)
