# Build settings for the targets that compile against libtorch.
#
# The torch headers dominate the build: parsing them takes ~40 s per
# translation unit, and even loading their precompiled form takes ~30 s.
# So every torch target shares the one precompiled header of
# `vorami_models` (the engine's bottom layer), torch sources are compiled in unity batches (each batch
# pays for the headers once), and sources that include no torch header are
# compiled on their own, without the precompiled header.

option(VORAMI_UNITY_BUILD
  "Compile the libtorch targets in unity batches (turn off to iterate on one file)" ON)
set(VORAMI_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch of a libtorch target")

# Gives <target> the engine's precompiled torch header and unity batches.
function(pexora_torch_target target)
  if(NOT target STREQUAL "vorami_models")
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      # GCC only accepts a precompiled header built with the same code model:
      # the engine's is built -fPIC, so these objects are too (they
      # still link into position-independent executables).
      set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${target} PRIVATE -fPIC)
    endif()
    target_precompile_headers(${target} REUSE_FROM vorami_models)
  endif()
  if(VORAMI_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${VORAMI_UNITY_BATCH_SIZE})
  endif()
endfunction()

# Sources of <target> that include no torch header (directly or through
# other headers): without the precompiled header they compile in a few
# seconds instead of half a minute. A source listed here that starts using
# torch still builds, only slower; take it off the list then.
function(pexora_sources_without_torch target)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES
    SKIP_PRECOMPILE_HEADERS ON
    SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
