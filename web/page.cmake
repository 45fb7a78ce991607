# The page of the browser build: orlet.js and orlet.wasm (the program), orlet.data (the font and
# the example programs, in the page's file system at /share/orlet/, the data folder the program
# finds from its base folder / as an installed program finds its own) and index.html, together
# in ORLET_WEB_SITE. The working directory is the page's kept folder (web/orlet.js), which holds
# only the student's files. Static files only: no threads, so no server headers are needed.
set(ORLET_WEB_SITE "${CMAKE_BINARY_DIR}/site" CACHE PATH "Folder of the page's files")

set_target_properties(orlet PROPERTIES SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY "${ORLET_WEB_SITE}")
set(_page_js "${PROJECT_SOURCE_DIR}/web/orlet.js")
# SHELL: keeps each option with its value (link options are otherwise de-duplicated).
set(_preload "SHELL:--preload-file ${_font}@/share/orlet/PublicPixel.ttf")
foreach(_example ${_examples})
  get_filename_component(_name ${_example} NAME)
  list(APPEND _preload "SHELL:--preload-file ${_example}@/share/orlet/examples/${_name}")
endforeach()
target_link_options(orlet PRIVATE
  # Memory holds 2 MB of machine, the memory view's 131,072 lines and the glyph atlases.
  "-sINITIAL_MEMORY=64MB" "-sALLOW_MEMORY_GROWTH=1"
  "-sENVIRONMENT=web"
  # The page's folder of saved files lives in the browser's IndexedDB.
  "-lidbfs.js"
  "-sEXPORTED_FUNCTIONS=_main,_malloc,_free"
  # SDL's audio calls two functions of Emscripten's JavaScript the linker does not see it use.
  "-sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE=@${PROJECT_SOURCE_DIR}/web/library_functions.json"
  "SHELL:--pre-js ${_page_js}"
  ${_preload})
set_property(TARGET orlet APPEND PROPERTY LINK_DEPENDS "${_page_js}" "${_font}" ${_examples})
configure_file("${PROJECT_SOURCE_DIR}/web/index.html" "${ORLET_WEB_SITE}/index.html" COPYONLY)
