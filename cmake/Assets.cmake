# Every file under assets/ (plus the fonts, the generated device pictures and the optional app
# package) is compiled into the executable with .incbin and listed in one lookup table, reached
# through platform/assets.hpp.
function(brenvik_embed_assets target)
  file(GLOB_RECURSE asset_files CONFIGURE_DEPENDS RELATIVE "${CMAKE_SOURCE_DIR}/assets"
    "${CMAKE_SOURCE_DIR}/assets/*")
  set(entries "")
  foreach(rel IN LISTS asset_files)
    list(APPEND entries "${rel}|${CMAKE_SOURCE_DIR}/assets/${rel}")
  endforeach()
  foreach(font BeVietnamPro_400Regular.ttf BeVietnamPro_600SemiBold.ttf)
    if(NOT EXISTS "${BRENVIK_FONTS_DIR}/${font}")
      message(FATAL_ERROR "Missing font ${BRENVIK_FONTS_DIR}/${font}: run scripts/setup.sh")
    endif()
    list(APPEND entries "fonts/${font}|${BRENVIK_FONTS_DIR}/${font}")
  endforeach()
  # Glyphs the two fonts lack (the Chinese names of the community list), cut at build time from
  # Droid Sans Fallback (Apache License 2.0) down to what the carried texts use.
  set(fallback_source /usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf)
  if(NOT EXISTS "${fallback_source}")
    message(FATAL_ERROR "Missing ${fallback_source}: run scripts/setup.sh")
  endif()
  set(fallback_font "${CMAKE_BINARY_DIR}/generated/fonts/fallback.ttf")
  set(fallback_texts "${CMAKE_SOURCE_DIR}/assets/community.toml" "${CMAKE_SOURCE_DIR}/assets/devices.toml")
  set(ui_fonts "${BRENVIK_FONTS_DIR}/BeVietnamPro_400Regular.ttf" "${BRENVIK_FONTS_DIR}/BeVietnamPro_600SemiBold.ttf")
  # Debian's interpreter, which has python3-fonttools, whatever python3 comes first on the path.
  find_program(BRENVIK_FONT_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  add_custom_command(OUTPUT "${fallback_font}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/generated/fonts"
    COMMAND "${BRENVIK_FONT_PYTHON}" "${CMAKE_SOURCE_DIR}/scripts/make_fallback_font.py" "${fallback_source}"
      "${fallback_font}" --ui ${ui_fonts} --texts ${fallback_texts}
    DEPENDS "${CMAKE_SOURCE_DIR}/scripts/make_fallback_font.py" "${fallback_source}" ${ui_fonts} ${fallback_texts}
    COMMENT "Cutting the fallback font" VERBATIM)
  list(APPEND entries "fonts/fallback.ttf|${fallback_font}")
  if(BRENVIK_APK)
    list(APPEND entries "vexboot.apk|${BRENVIK_APK}")
  endif()

  # The gallery's device pictures, drawn at build time from the table in tools/. A line
  # "name = other" embeds the other device's bytes once more under a second name.
  set(pictures_table "${CMAKE_SOURCE_DIR}/tools/device_pictures.txt")
  set(pictures_dir "${CMAKE_BINARY_DIR}/generated/device-pictures")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pictures_table}")
  file(STRINGS "${pictures_table}" rows REGEX "^[^#]")
  set(picture_files "")
  foreach(row IN LISTS rows)
    string(REGEX MATCHALL "[^ \t]+" words "${row}")
    list(GET words 0 name)
    list(GET words 1 form)
    if(form STREQUAL "=")
      list(GET words 2 other)
      list(APPEND entries "${name}.jpg|${pictures_dir}/${other}.jpg")
    else()
      list(APPEND picture_files "${pictures_dir}/${name}.jpg")
      list(APPEND entries "${name}.jpg|${pictures_dir}/${name}.jpg")
    endif()
  endforeach()
  if(CMAKE_CROSSCOMPILING)
    # The drawing tool runs here, on the build machine: built with the machine's own compiler.
    set(drawer "${CMAKE_BINARY_DIR}/host-tools/make_device_pictures")
    add_custom_command(OUTPUT "${drawer}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/host-tools"
      COMMAND c++ -std=c++23 -O2 -I/usr/include/stb "${CMAKE_SOURCE_DIR}/tools/make_device_pictures.cpp" -o "${drawer}"
      DEPENDS "${CMAKE_SOURCE_DIR}/tools/make_device_pictures.cpp" VERBATIM)
  else()
    add_executable(make_device_pictures "${CMAKE_SOURCE_DIR}/tools/make_device_pictures.cpp")
    target_include_directories(make_device_pictures PRIVATE /usr/include/stb)
    set(drawer make_device_pictures)
  endif()
  add_custom_command(OUTPUT ${picture_files}
    COMMAND "${drawer}" "${pictures_table}" "${pictures_dir}"
    DEPENDS "${drawer}" "${pictures_table}"
    COMMENT "Drawing the device pictures" VERBATIM)

  # ELF takes a flagged .rodata section; the PE assembler wants read-only data as .rdata$name
  # with "dr" flags and knows no .note.GNU-stack.
  if(WIN32)
    set(section_head ".section .rdata$brenvik_asset_")
    set(section_flags ",\"dr\"")
  else()
    set(section_head ".section .rodata.brenvik_asset_")
    set(section_flags ",\"a\"")
  endif()
  set(asm "")
  set(table "")
  set(index 0)
  set(depends "")
  set(embedded_paths "")
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 path)
    # A file named twice is embedded once; both names point at the same bytes.
    list(FIND embedded_paths "${path}" seen)
    if(seen GREATER_EQUAL 0)
      string(APPEND table "    {\"${name}\", brenvik_asset_${seen}_begin, brenvik_asset_${seen}_end},\n")
      continue()
    endif()
    list(APPEND embedded_paths "${path}")
    list(APPEND depends "${path}")
    string(APPEND asm
      "    ${section_head}${index}${section_flags}\n"
      "    .balign 16\n"
      "    .global brenvik_asset_${index}_begin\n"
      "brenvik_asset_${index}_begin:\n"
      "    .incbin \"${path}\"\n"
      "    .global brenvik_asset_${index}_end\n"
      "brenvik_asset_${index}_end:\n"
      "    .byte 0\n")
    string(APPEND decls "extern \"C\" const char brenvik_asset_${index}_begin[], brenvik_asset_${index}_end[];\n")
    string(APPEND table "    {\"${name}\", brenvik_asset_${index}_begin, brenvik_asset_${index}_end},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  if(NOT WIN32)
    string(APPEND asm "    .section .note.GNU-stack,\"\",@progbits\n")
  endif()

  set(gen "${CMAKE_BINARY_DIR}/generated")
  file(WRITE "${gen}/assets.S.in" "${asm}")
  file(WRITE "${gen}/assets_table.cpp.in"
    "// Generated by cmake/Assets.cmake.\n#include \"platform/assets.hpp\"\n${decls}\n"
    "namespace brenvik {\nconst AssetEntry kAssetTable[] = {\n${table}};\n"
    "const std::size_t kAssetCount = sizeof(kAssetTable) / sizeof(kAssetTable[0]);\n}\n")
  configure_file("${gen}/assets.S.in" "${gen}/assets.S" COPYONLY)
  configure_file("${gen}/assets_table.cpp.in" "${gen}/assets_table.cpp" COPYONLY)
  set_source_files_properties("${gen}/assets.S" PROPERTIES OBJECT_DEPENDS "${depends}")

  add_library(${target} STATIC "${gen}/assets.S" "${gen}/assets_table.cpp" ${picture_files} "${fallback_font}")
  set_source_files_properties(${picture_files} "${fallback_font}" PROPERTIES HEADER_FILE_ONLY ON)
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}/src")
endfunction()
