# Dependencies point downward only: the engine includes nothing of the page layer or the
# front ends and shows no message itself; the page layer includes no front end.
# Run as: cmake -DSRC=<src folder> -P CheckLayers.cmake
file(GLOB_RECURSE engine_files ${SRC}/platform/* ${SRC}/common/* ${SRC}/device/* ${SRC}/partition/*
     ${SRC}/fs/* ${SRC}/raw/*)
list(FILTER engine_files EXCLUDE REGEX "/raw/Raw[^/]*$")
list(FILTER engine_files INCLUDE REGEX "\\.(h|cpp)$")
file(GLOB_RECURSE page_files ${SRC}/ui/* ${SRC}/widgets/* ${SRC}/results/* ${SRC}/app/* ${SRC}/pages/*)
file(GLOB raw_page_files ${SRC}/raw/Raw*)
list(APPEND page_files ${raw_page_files})
list(FILTER page_files INCLUDE REGEX "\\.(h|cpp)$")

set(faults "")
function(find_upward files pattern)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "${pattern}")
    foreach(l ${lines})
      string(APPEND faults "\n  ${f}: ${l}")
    endforeach()
  endforeach()
  set(faults "${faults}" PARENT_SCOPE)
endfunction()
find_upward("${engine_files}"
  "#include \"(widgets|ui|results|app|pages|gui|cli)/|#include \"raw/Raw|#include \"common/Messages\\.h\"|showMessage\\(")
find_upward("${page_files}" "#include \"(gui|cli)/|#include <Q")
if(faults)
  message(FATAL_ERROR "includes that point upward:${faults}")
endif()
list(LENGTH engine_files n_engine)
list(LENGTH page_files n_pages)
message(STATUS "layers hold: ${n_engine} engine files, ${n_pages} page files")
