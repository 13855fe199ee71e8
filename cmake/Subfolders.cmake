# Adds every folder below `parent` that has its own CMakeLists.txt.
function(vorami_add_subfolders parent)
  file(GLOB dirs LIST_DIRECTORIES true ${parent}/*)
  foreach(dir ${dirs})
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
