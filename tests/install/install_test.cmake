# Installs the build into a fresh prefix, then builds host.c against that
# prefix twice, through pkg-config and through find_package(sorvel), as C99
# with -Wall -Wextra -Werror, runs each host (one CABAC and one CAVLC mode)
# and decodes what it wrote with ffmpeg.
#
#   cmake -DBUILD_DIR= -DWORK= -DSOURCE_DIR= -DLIBDIR= -DC_COMPILER= -DGENERATOR=
#         -DPKG_CONFIG= [-DFFMPEG=] [-DSANITIZE_FLAGS="flags"] -P install_test.cmake

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${ARGN}\n${out}\n${err}")
  endif()
  set(RUN_OUTPUT "${out}" PARENT_SCOPE)
  set(RUN_ERROR "${err}" PARENT_SCOPE)
endfunction()

# The stream holds exactly one picture and decodes without a message.
function(check_stream file)
  if(NOT FFMPEG)
    message(STATUS "ffmpeg not found: ${file} not decoded")
    return()
  endif()
  run("decoding ${file}" ${FFMPEG} -nostdin -v warning -i ${file} -f framecrc -)
  if(NOT RUN_ERROR STREQUAL "")
    message(FATAL_ERROR "decoding ${file}:\n${RUN_ERROR}")
  endif()
  string(REGEX MATCHALL "\n0, +[0-9]" frames "\n${RUN_OUTPUT}")
  list(LENGTH frames n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "${file}: ${n} decoded pictures, not 1:\n${RUN_OUTPUT}")
  endif()
endfunction()

# The host needs libsorvel.so.2, the SONAME, not the unversioned link name.
function(check_needed binary)
  run("readelf on ${binary}" readelf -d ${binary})
  if(NOT RUN_OUTPUT MATCHES "NEEDED[^\n]*\\[libsorvel\\.so\\.2\\]")
    message(FATAL_ERROR "${binary} does not need libsorvel.so.2:\n${RUN_OUTPUT}")
  endif()
endfunction()

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(f include/sorvel.h ${LIBDIR}/libsorvel.so ${LIBDIR}/libsorvel.so.2 ${LIBDIR}/pkgconfig/sorvel.pc
          ${LIBDIR}/cmake/sorvel/sorvelConfig.cmake ${LIBDIR}/cmake/sorvel/sorvelConfigVersion.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB headers RELATIVE ${prefix}/include ${prefix}/include/*)
if(NOT headers STREQUAL "sorvel.h")
  message(FATAL_ERROR "installed headers: ${headers} (only sorvel.h is public)")
endif()

separate_arguments(sanitize UNIX_COMMAND "${SANITIZE_FLAGS}")
set(cflags -std=c99 -Wall -Wextra -Werror ${sanitize})
set(libpath ${prefix}/${LIBDIR})

# pkg-config, looking only into the prefix.
run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${libpath}/pkgconfig PKG_CONFIG_PATH=
    ${PKG_CONFIG} --cflags --libs sorvel)
separate_arguments(pcflags UNIX_COMMAND "${RUN_OUTPUT}")
run("compiling host.c with pkg-config" ${C_COMPILER} ${cflags} ${SOURCE_DIR}/host.c ${pcflags}
    -o ${WORK}/host_pkgconfig)
check_needed(${WORK}/host_pkgconfig)
run("host (pkg-config)" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libpath} ${WORK}/host_pkgconfig 8
    ${WORK}/pkgconfig_8.h264)
check_stream(${WORK}/pkgconfig_8.h264)

# find_package(sorvel) from a project of its own.
run("configuring the find_package host" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/consumer -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_C_FLAGS=${SANITIZE_FLAGS}"
    -DEXPECTED_SORVEL_DIR=${libpath}/cmake/sorvel)
run("building the find_package host" ${CMAKE_COMMAND} --build ${WORK}/consumer)
check_needed(${WORK}/consumer/host)
run("host (find_package)" ${WORK}/consumer/host 40 ${WORK}/find_package_40.h264)
check_stream(${WORK}/find_package_40.h264)
