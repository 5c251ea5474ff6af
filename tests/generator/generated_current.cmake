# The runtime's generated classes are checked in: they must be what the generator
# makes of their catalogue today. Fails on any difference, naming the command that
# brings them up to date.
#   cmake -DTARN_GEN=<tarn-gen> -DSOURCE=<project> -DDIR=<orbit or wire> -DWORK=<dir> -P generated_current.cmake
set(idl ${SOURCE}/${DIR}/idl)
set(checked_in ${SOURCE}/${DIR}/generated)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${TARN_GEN} --idl ${idl} --out ${WORK} RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tarn-gen failed on ${idl}:\n${errors}")
endif()
file(GLOB_RECURSE made RELATIVE ${WORK} ${WORK}/*)
file(GLOB_RECURSE kept RELATIVE ${checked_in} ${checked_in}/*)
set(stale "")
foreach(file IN LISTS made kept)
  if(NOT EXISTS ${WORK}/${file} OR NOT EXISTS ${checked_in}/${file})
    list(APPEND stale ${file})
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${file} ${checked_in}/${file} RESULT_VARIABLE differs)
  if(differs)
    list(APPEND stale ${file})
  endif()
endforeach()
if(stale)
  list(REMOVE_DUPLICATES stale)
  message(FATAL_ERROR "${DIR}/generated is not what the generator makes of ${DIR}/idl (${stale}); refresh it with\n"
                      "  rm -rf ${checked_in} && ${TARN_GEN} --idl ${idl} --out ${checked_in}")
endif()
