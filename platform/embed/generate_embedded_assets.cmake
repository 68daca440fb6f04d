# Run at build time (cmake -P) to embed every file of the front end's build
# output: one assembly file with an .incbin per file, one C++ file with the
# path table, and a depfile naming every embedded file so that a change of
# any of them regenerates and relinks (a new front-end build also rewrites
# index.html, which the command depends on directly).
#
#   -DDIST_DIR=<ui/dist> -DASM_OUT=<.S> -DCPP_OUT=<.cpp> -DDEP_OUT=<.d>

foreach(required DIST_DIR ASM_OUT CPP_OUT DEP_OUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "generate_embedded_assets: ${required} is not set")
  endif()
endforeach()
if(NOT EXISTS "${DIST_DIR}/index.html")
  message(FATAL_ERROR "generate_embedded_assets: ${DIST_DIR}/index.html is missing; build the front end first")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIST_DIR}" "${DIST_DIR}/*")
list(SORT files)

# Writes only when the text changed, so an unchanged table is not recompiled.
function(write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()

function(c_string_literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

set(asm "/* Generated from ui/dist by generate_embedded_assets.cmake; do not edit. */\n")
string(APPEND asm "\t.section .rodata.qa_ui_assets,\"a\",@progbits\n")
set(declarations "")
set(rows "")
set(depends "")
set(index 0)
foreach(file IN LISTS files)
  set(symbol "qa_ui_asset_${index}")
  c_string_literal(source "${DIST_DIR}/${file}")
  # 16-byte alignment lets the web view's readers use wide loads; the size
  # word follows each file so that no end symbol arithmetic leaks into C++.
  string(APPEND asm
    "\t.balign 16\n"
    "\t.globl ${symbol}\n"
    "\t.hidden ${symbol}\n"
    "${symbol}:\n"
    "\t.incbin ${source}\n"
    "${symbol}_end:\n"
    "\t.balign 8\n"
    "\t.globl ${symbol}_size\n"
    "\t.hidden ${symbol}_size\n"
    "${symbol}_size:\n"
    "\t.quad ${symbol}_end - ${symbol}\n")
  string(APPEND declarations
    "extern const std::byte ${symbol}[];\n"
    "extern const std::uint64_t ${symbol}_size;\n")
  c_string_literal(request_path "/${file}")
  string(APPEND rows "        {${request_path}, {${symbol}, static_cast<std::size_t>(${symbol}_size)}},\n")
  string(REPLACE " " "\\ " escaped "${DIST_DIR}/${file}")
  string(APPEND depends " \\\n  ${escaped}")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND asm "\t.section .note.GNU-stack,\"\",@progbits\n")

set(cpp "// Generated from ui/dist by generate_embedded_assets.cmake; do not edit.
#include \"qa/ui/embedded_assets.hpp\"

#include <cstddef>
#include <cstdint>

extern \"C\" {
${declarations}}

namespace qa::ui {

std::span<const qa::platform::EmbeddedAsset> embedded_assets() {
    // Built on first use: the sizes are data of the assembly file, not constants.
    static const qa::platform::EmbeddedAsset table[] = {
${rows}    };
    return table;
}

}  // namespace qa::ui
")

# The assembly file is rewritten every time: its text may stay the same while
# the embedded files changed, and the object has to be assembled again then.
file(WRITE "${ASM_OUT}" "${asm}")
write_if_changed("${CPP_OUT}" "${cpp}")
file(WRITE "${DEP_OUT}" "${ASM_OUT}:${depends}\n")
