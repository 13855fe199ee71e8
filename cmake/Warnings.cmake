# Compiler warnings for the targets built from our sources.

option(VORAMI_WERROR "Treat compiler warnings as errors (CI turns this on)" OFF)

# Gives -Wall -Wextra -Wshadow (the plug-in's core set) and, with
# VORAMI_WERROR, -Werror to each named target, and to every target compiled
# under each named source folder and its subfolders.
function(vorami_warnings)
  foreach(item ${ARGN})
    if(TARGET ${item})
      target_compile_options(${item} PRIVATE -Wall -Wextra -Wshadow $<$<BOOL:${VORAMI_WERROR}>:-Werror>)
    else()
      get_directory_property(targets DIRECTORY ${item} BUILDSYSTEM_TARGETS)
      get_directory_property(subdirs DIRECTORY ${item} SUBDIRECTORIES)
      foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        # A target without sources of its own compiles only JUCE's modules.
        get_target_property(sources ${target} SOURCES)
        if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$" AND sources)
          vorami_warnings(${target})
        endif()
      endforeach()
      if(subdirs)
        vorami_warnings(${subdirs})
      endif()
    endif()
  endforeach()
endfunction()
