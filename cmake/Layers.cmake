# Layers of the build: each library sees the headers of its own source
# folders and of the libraries it links, and no others, so that an include
# that runs upward (a model including the service, a sampler file including
# the editor) fails to build.

# Gives <target> a PUBLIC include root that holds only the named source
# folders (as links under their own names), so `#include "<folder>/X.h"`
# finds them and nothing beside them.
function(vorami_layer_include_root target)
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  file(MAKE_DIRECTORY ${root})
  foreach(folder ${ARGN})
    get_filename_component(name ${folder} NAME)
    if(NOT IS_SYMLINK ${root}/${name})
      file(CREATE_LINK ${folder} ${root}/${name} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# The .cpp files below the named folders, globbed so that new files join their layer.
function(vorami_layer_sources out)
  set(patterns)
  foreach(folder ${ARGN})
    list(APPEND patterns ${folder}/*.cpp)
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${patterns})
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
