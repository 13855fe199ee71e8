# AddressSanitizer and UndefinedBehaviorSanitizer twins of our own code,
# built inside the normal tree: a twin `<target>_asan` compiles our sources
# again with the sanitizers and links the framework's and libtorch's objects
# as they are (the sanitizers' runtime works with uninstrumented libraries),
# so the extra build is our few sources, not JUCE or the networks.
# The test programs' own objects are reused too: what they check is the
# product code, which is instrumented. (scripts/sanitize builds everything
# instrumented, in trees of its own.)

option(VORAMI_SANITIZED_TESTS
  "Also build and run the processor, sampler, service, job client and plug-in hosting tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  OFF)

set(VORAMI_SANITIZER_COMPILE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
set(VORAMI_SANITIZER_LINK_FLAGS -fsanitize=address,undefined)

# Compiles <target>'s own sources with the sanitizers; whatever links it
# links the sanitizers' runtime.
function(vorami_sanitize target)
  target_compile_options(${target} PRIVATE ${VORAMI_SANITIZER_COMPILE_FLAGS})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "OBJECT_LIBRARY" OR type STREQUAL "STATIC_LIBRARY")
    target_link_options(${target} INTERFACE ${VORAMI_SANITIZER_LINK_FLAGS})
  else()
    target_link_options(${target} PRIVATE ${VORAMI_SANITIZER_LINK_FLAGS})
  endif()
endfunction()

# The libraries <target> links, each replaced by its twin where one exists,
# into <out>.
function(vorami_sanitized_links out target)
  get_target_property(links ${target} LINK_LIBRARIES)
  set(mapped)
  foreach(link ${links})
    if(TARGET ${link}_asan)
      list(APPEND mapped ${link}_asan)
    else()
      list(APPEND mapped ${link})
    endif()
  endforeach()
  set(${out} ${mapped} PARENT_SCOPE)
endfunction()

# A twin of the static library <target> that archives its normal objects
# over the twins of its links.
function(vorami_sanitized_reuse target)
  add_library(${target}_asan STATIC $<TARGET_OBJECTS:${target}>)
  get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
  if(includes)
    target_include_directories(${target}_asan PUBLIC ${includes})
  endif()
  vorami_sanitized_links(links ${target})
  target_link_libraries(${target}_asan PUBLIC ${links})
endfunction()
