# gSOAP (Debian's gsoap and libgsoap-dev) as a peer: code that wsdl2h and soapcpp2
# generate from the WSDL that tarn-catalog writes for an API version. Its sources
# are large; they are made once per build tree and compiled without optimisation
# unless the caller asks otherwise.
find_program(TARN_WSDL2H wsdl2h)
find_program(TARN_SOAPCPP2 soapcpp2)
find_library(TARN_GSOAPXX gsoap++)
find_path(TARN_GSOAP_IMPORT stlvector.h PATHS /usr/share/gsoap/import NO_DEFAULT_PATH)
if(TARN_WSDL2H AND TARN_SOAPCPP2 AND TARN_GSOAPXX AND TARN_GSOAP_IMPORT)
  set(TARN_GSOAP_FOUND ON)
else()
  set(TARN_GSOAP_FOUND OFF)
endif()

# tarn_gsoap_generate(<dir> VERSION <api version> PREFIX <p> FLAGS <soapcpp2 flags> OUTPUTS <files>)
# runs both tools in <dir>; OUTPUTS are the files of <dir> the caller compiles or includes.
function(tarn_gsoap_generate dir)
  cmake_parse_arguments(arg "" "VERSION;PREFIX" "FLAGS;OUTPUTS" ${ARGN})
  list(TRANSFORM arg_OUTPUTS PREPEND ${dir}/)
  add_custom_command(
    OUTPUT ${arg_OUTPUTS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND sh -c "'$<TARGET_FILE:tarn-catalog>' wsdl --api-version ${arg_VERSION} > tarn.wsdl"
    COMMAND ${TARN_WSDL2H} -o tarn.h tarn.wsdl
    COMMAND ${TARN_SOAPCPP2} ${arg_FLAGS} -x -L -p${arg_PREFIX} -I${TARN_GSOAP_IMPORT} tarn.h
    WORKING_DIRECTORY ${dir}
    DEPENDS tarn-catalog
    COMMENT "gSOAP code from the WSDL of ${arg_VERSION}"
    VERBATIM)
endfunction()
