# Writes OUTPUT, a C++ source that holds the files FILES (a ;-list) as byte arrays
# and answers them from Orbit::Wire::ConsoleFiles() (wire/src/console.h), by their
# names without folders. Run at build time, so an edit of a file rebuilds the library.
set(arrays "")
set(entries "")
set(index 0)
foreach(file IN LISTS FILES)
  file(READ "${file}" hex HEX)
  file(SIZE "${file}" size)
  get_filename_component(name "${file}" NAME)
  string(REGEX REPLACE "(..)" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "const char kFile${index}[] = {${bytes} 0};\n")
  string(APPEND entries "        {\"${name}\", std::string_view(kFile${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Made by cmake/embed_files.cmake from wire/console; not to be edited.
#include \"console.h\"

namespace Orbit::Wire {
namespace {
${arrays}}  // namespace

std::span<const ConsoleFile> ConsoleFiles() {
    static const ConsoleFile files[] = {
${entries}    };
    return files;
}

}  // namespace Orbit::Wire
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
