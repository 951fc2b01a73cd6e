# Runs check_layers.cmake on small trees under the project's own layer list:
# each case writes a few files into a fresh tree and names the fault the check
# must report, or none for a tree it must pass.
#
#   cmake -DSOURCE_DIR=<project> -DWORK=<scratch dir> -P check_layers_cases.cmake

# Case rows: name, the fault the check must print (a regular expression, or
# PASS), then file=content pairs; "|" in content separates lines.
set(case_pass
  PASS
  "src/common/c.h=// common"
  "src/state/s.h=#include \"common/c.h\"|#include \"sorvel.h\""
  "src/transform/t.h=#include \"state/s.h\""
  "src/analysis/a.cc=#include \"analysis/a.h\"|#include \"transform/t.h\"|#include \"state/s.h\""
  "src/analysis/a.h=#include \"common/c.h\""
  "src/convert/v.cc=#include \"convert/rgb/r.h\""
  "src/convert/rgb/r.h=#include \"convert/v.h\""
  "src/convert/v.h=// convert"
  "src/encoder/e.h=#include \"analysis/a.h\"|#include \"convert/v.h\""
  "src/api/x.cc=#include \"encoder/e.h\"|#include \"sorvel.h\""
  "tools/bench.cc=#include \"bench.h\"|#include \"encoder/e.h\""
  "tools/bench.h=// bench"
  "tools/example_host.cc=#include \"sorvel.h\"")
# Empty lines and line continuations before the include: the line number must count them.
set(case_upward_line
  "src/state/s\\.h:5: includes encoder/e\\.h: layer 1 \\(src/state\\) includes layer 3 \\(src/encoder\\), above it"
  "src/state/s.h=// state||#define X \\|  1|#include \"encoder/e.h\""
  "src/encoder/e.h=// encoder")
set(case_sibling
  "src/analysis/a\\.cc:1: includes coding/c\\.h: layer 2b \\(src/analysis\\) includes layer 2b \\(src/coding\\), another folder of its layer"
  "src/analysis/a.cc=#include \"coding/c.h\""
  "src/coding/c.h=// coding")
set(case_kernel_includes_driver
  "src/convert/rgb/r\\.cc:2: includes encoder/e\\.h: layer 2b \\(src/convert\\) includes layer 3 \\(src/encoder\\), above it"
  "src/convert/rgb/r.cc=#include \"convert/rgb/r.h\"|#include \"encoder/e.h\""
  "src/convert/rgb/r.h=// rgb"
  "src/encoder/e.h=// encoder")
set(case_transform_includes_pass
  "src/transform/t\\.h:1: includes analysis/a\\.h: layer 2a \\(src/transform\\) includes layer 2b \\(src/analysis\\), above it"
  "src/transform/t.h=#include \"analysis/a.h\""
  "src/analysis/a.h=// analysis")
set(case_driver_includes_api
  "src/encoder/e\\.cc:1: includes api/x\\.h: layer 3 \\(src/encoder\\) includes layer 4 \\(src/api\\), above it"
  "src/encoder/e.cc=#include \"api/x.h\""
  "src/api/x.h=// api")
set(case_host
  "tools/example_host\\.cc:2: includes common/c\\.h: a host includes sorvel\\.h alone"
  "tools/example_host.cc=#include \"sorvel.h\"|#include \"common/c.h\""
  "src/common/c.h=// common")
set(case_public_header
  "include/sorvel\\.h:1: includes common/c\\.h: the public header includes nothing of ours"
  "include/sorvel.h=#include \"common/c.h\""
  "src/common/c.h=// common")
set(case_no_layer
  "src/extra/x\\.cc: in no layer"
  "src/extra/x.cc=// a folder the list does not name")
set(case_unknown
  "src/encoder/e\\.cc:1: includes missing\\.h: found neither beside it nor in src/ or include/"
  "src/encoder/e.cc=#include \"missing.h\"")
set(cases pass upward_line sibling kernel_includes_driver transform_includes_pass driver_includes_api host
    public_header no_layer unknown)

set(failed "")
foreach(c IN LISTS cases)
  set(tree ${WORK}/${c})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree})
  file(COPY ${SOURCE_DIR}/CMakeLists.txt DESTINATION ${tree})
  file(COPY ${SOURCE_DIR}/include/sorvel.h DESTINATION ${tree}/include)
  set(row ${case_${c}})
  list(GET row 0 expect)
  list(REMOVE_AT row 0)
  foreach(entry IN LISTS row)
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} path)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${entry}" ${from} -1 content)
    string(REPLACE "|" "\n" content "${content}")
    file(WRITE ${tree}/${path} "${content}\n")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect STREQUAL "PASS")
    if(NOT rc EQUAL 0)
      list(APPEND failed "${c}: refused a tree within the layers:\n${out}")
    endif()
  elseif(rc EQUAL 0)
    list(APPEND failed "${c}: passed; expected: ${expect}")
  elseif(NOT out MATCHES "${expect}")
    list(APPEND failed "${c}: expected: ${expect}\ngot:\n${out}")
  endif()
endforeach()

if(failed)
  string(REPLACE ";" "\n" failed "${failed}")
  message(FATAL_ERROR "${failed}")
endif()
