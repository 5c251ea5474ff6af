// The console's page, style and script: files of wire/console compiled into the
// library (cmake/embed_files.cmake), served under <service path>/console.
#pragma once

#include <span>
#include <string_view>

namespace Orbit::Wire {

struct ConsoleFile {
    std::string_view name;  // "console.js"
    std::string_view body;
};

std::span<const ConsoleFile> ConsoleFiles();

}  // namespace Orbit::Wire
