# Sources of a folder (relative to the current source folder), without the files matching one of the
# given regular expressions. Shared by the native build and the browser build (platform/web).
function(emc_sources out folder)
  file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  foreach(pattern IN LISTS ARGN)
    list(FILTER found EXCLUDE REGEX "${pattern}")
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
