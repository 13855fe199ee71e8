# Every dependency comes from Debian 12 packages (scripts/install-deps).
find_package(JUCE CONFIG REQUIRED)
find_package(Torch REQUIRED)

# Always the system interpreter, never another one first on PATH.
set(Python3_EXECUTABLE /usr/bin/python3.11 CACHE FILEPATH "" FORCE)
find_package(Python3 3.11 EXACT REQUIRED COMPONENTS Interpreter Development.Embed Development.Module)
set(PYBIND11_FINDPYTHON ON)
find_package(pybind11 CONFIG REQUIRED)

find_package(nlohmann_json REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
# Renders soundfont drum programs for the training corpus tool.
pkg_check_modules(FLUIDSYNTH REQUIRED IMPORTED_TARGET fluidsynth)
find_package(CURL REQUIRED)
# Debian's JUCE reads and writes FLAC and Ogg through the system codecs.
pkg_check_modules(CODECS REQUIRED IMPORTED_TARGET flac vorbisenc vorbisfile vorbis ogg)

if(VORAMI_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(VORAMI_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
