# The Windows build: one static, self-contained brenvik.exe cross-built with MinGW-w64
# (cmake/mingw-w64-x86_64.cmake), importing only system DLLs. scripts/setup-windows.sh stages the
# libraries it needs in BRENVIK_WINDOWS_DEPS; scripts/build-windows.sh runs both.
set(BRENVIK_WINDOWS_DEPS "${CMAKE_SOURCE_DIR}/.deps/windows" CACHE PATH "Staged Windows libraries and headers")
set(win_include "${BRENVIK_WINDOWS_DEPS}/include")
set(win_lib "${BRENVIK_WINDOWS_DEPS}/lib")

include(cmake/Assets.cmake)

# As in the Linux build (CMakeLists.txt).
set(warnings -Wall -Wextra -Wmissing-declarations -Wno-missing-field-initializers)

add_library(brenvik_windows_settings INTERFACE)
target_include_directories(brenvik_windows_settings INTERFACE src "${BRENVIK_GENERATED_INCLUDE}" "${win_include}")
target_compile_definitions(brenvik_windows_settings INTERFACE
  FMT_HEADER_ONLY TOML_HEADER_ONLY=0 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
# libstdc++ linked statically with -std=c++23 defines type_info::operator== twice (GCC 12).
target_link_options(brenvik_windows_settings INTERFACE -static -Wl,--allow-multiple-definition)

# The host layer has a Unix and a Windows file per concern; the Unix ones (the lazy loaders of
# Linux shared libraries among them: WinHTTP, BCrypt and OpenGL are system DLLs) end in _unix.cpp.
file(GLOB_RECURSE core_sources CONFIGURE_DEPENDS
  src/platform/*.cpp src/profiles/*.cpp src/device/*.cpp src/engine/*.cpp
  src/release/*.cpp src/main/*.cpp)
list(FILTER core_sources EXCLUDE REGEX "src/main/main\\.cpp$")
list(FILTER core_sources EXCLUDE REGEX "_unix\\.cpp$")
add_library(brenvik_core STATIC ${core_sources})
target_compile_options(brenvik_core PRIVATE ${warnings})
target_link_libraries(brenvik_core PUBLIC brenvik_windows_settings winhttp bcrypt shell32
  "${win_lib}/libpng.a" "${win_lib}/libz.a" "${win_lib}/libturbojpeg.a" "${win_lib}/libstb.a")
target_include_directories(brenvik_core PRIVATE "${win_include}/stb")
brenvik_embed_assets(brenvik_assets)
target_link_libraries(brenvik_core PUBLIC brenvik_assets)

file(GLOB_RECURSE gui_sources CONFIGURE_DEPENDS src/gui/*.cpp)
list(FILTER gui_sources EXCLUDE REGEX "_unix\\.cpp$")
add_library(brenvik_gui STATIC ${gui_sources})
target_include_directories(brenvik_gui PUBLIC "${win_include}/imgui" "${win_include}/imgui/backends" "${win_include}/stb")
target_compile_options(brenvik_gui PRIVATE ${warnings})
# Windows' own gl.h stops at OpenGL 1.1; the one later constant the window uses is named here.
target_compile_definitions(brenvik_gui PUBLIC GL_CLAMP_TO_EDGE=0x812F)
target_link_libraries(brenvik_gui PUBLIC brenvik_core "${win_lib}/libimgui.a" "${win_lib}/libglfw3.a"
  "${win_lib}/libstb.a"
  opengl32 gdi32 user32)

# The logo as the executable's icon (an .ico holding the PNG as it is), and the manifest that sets
# UTF-8 as the process's code page and carries the project's version.
set(icon "${CMAKE_BINARY_DIR}/generated/brenvik.ico")
add_custom_command(OUTPUT "${icon}"
  COMMAND python3 "${CMAKE_SOURCE_DIR}/scripts/png_to_ico.py" "${CMAKE_SOURCE_DIR}/assets/logo.png" "${icon}"
  DEPENDS "${CMAKE_SOURCE_DIR}/assets/logo.png" "${CMAKE_SOURCE_DIR}/scripts/png_to_ico.py" VERBATIM)
configure_file(cmake/windows/brenvik.manifest.in "${CMAKE_BINARY_DIR}/generated/brenvik.manifest" @ONLY)
configure_file(cmake/windows/brenvik.rc.in "${CMAKE_BINARY_DIR}/generated/brenvik.rc" @ONLY)
set_source_files_properties("${CMAKE_BINARY_DIR}/generated/brenvik.rc" PROPERTIES
  OBJECT_DEPENDS "${icon};${CMAKE_BINARY_DIR}/generated/brenvik.manifest")

add_executable(brenvik src/main/main.cpp "${CMAKE_BINARY_DIR}/generated/brenvik.rc")
target_compile_options(brenvik PRIVATE ${warnings})
target_link_libraries(brenvik PRIVATE brenvik_gui brenvik_core)

# Tests run under Wine by scripts/test-windows.sh: the unit tests, and the small Windows programs
# that stand in for the phone's tools and for taskkill.
# The shared unit tests (each skips on Windows what needs the Unix build) and the Windows host
# layer's own tests.
file(GLOB unit_sources CONFIGURE_DEPENDS tests/unit/*.cpp)
add_executable(unit_tests_windows ${unit_sources} tests/windows/platform_win_test.cpp
  tests/windows/window_paths_win_test.cpp tests/support/harness.cpp tests/support/loopback_server.cpp
  tests/support/silent_server.cpp tests/support/temp_dir.cpp tests/support/fake_android.cpp
  tests/support/fastboot_emulator.cpp tests/support/emulator_process.cpp)
target_include_directories(unit_tests_windows PRIVATE tests)
target_compile_options(unit_tests_windows PRIVATE -include "${CMAKE_SOURCE_DIR}/tests/windows/posix_shim.hpp")
# Wine sees the Linux file system as drive Z.
target_compile_definitions(unit_tests_windows PRIVATE BRENVIK_SOURCE_DIR="Z:${CMAKE_SOURCE_DIR}"
  BRENVIK_EXE="Z:${CMAKE_BINARY_DIR}/brenvik.exe")
target_link_libraries(unit_tests_windows PRIVATE brenvik_gui brenvik_core
  "${win_lib}/libgtest_main.a" "${win_lib}/libgtest.a" ws2_32)
add_dependencies(unit_tests_windows argv_echo)

add_executable(tool_relay tests/windows/tool_relay.cpp)
target_link_libraries(tool_relay PRIVATE brenvik_windows_settings ws2_32)
add_executable(taskkill tests/windows/taskkill.cpp)
target_link_libraries(taskkill PRIVATE brenvik_windows_settings)
add_executable(argv_echo tests/windows/argv_echo.cpp)
target_link_libraries(argv_echo PRIVATE brenvik_windows_settings)
add_executable(one_pipe tests/windows/one_pipe.cpp)
target_link_libraries(one_pipe PRIVATE brenvik_windows_settings)

# The test programs live apart from brenvik.exe, so that the taskkill stand-in is found first only
# by the programs beside it (the unit tests, and the copies the end-to-end tests make).
set_target_properties(taskkill argv_echo one_pipe unit_tests_windows PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/test-tools")
