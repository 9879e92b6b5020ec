# Writes a Ninja file that compiles every source of a configured tree on its own, syntax only
# (scripts/compile-alone.sh runs it). Run with cmake -P and:
#   COMMANDS  the tree's compile_commands.json
#   SKIP      optional: another tree's compile_commands.json; a source that tree compiles as
#             a file of its own is left out, since that build proves it already
#   OUTPUT    the Ninja file to write; its stamps and depfiles go to the folder beside it
#   COMPILER  optional: the compiler that checks, in place of the tree's own
#
# A unity batch hides a source that leans on what an earlier source of its batch included;
# each source here sees only its own includes, as in a build without batches. Each check
# keeps a stamp and the headers it read, so a second run checks only what changed.
cmake_minimum_required(VERSION 3.25)

foreach(required COMMANDS OUTPUT)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "KalyxCompileAlone.cmake needs -D${required}=")
    endif()
endforeach()

# The source files of a compile_commands.json, into the variable named by `out`.
function(kalyx_compiled_files json out)
    string(JSON count LENGTH "${json}")
    set(files "")
    if(count GREATER 0)
        math(EXPR last "${count} - 1")
        foreach(index RANGE ${last})
            string(JSON file GET "${json}" ${index} file)
            list(APPEND files "${file}")
        endforeach()
    endif()
    set(${out} "${files}" PARENT_SCOPE)
endfunction()

# A path as Ninja reads it in a build statement.
function(kalyx_ninja_path path out)
    string(REPLACE "$" "$$" path "${path}")
    string(REPLACE ":" "$:" path "${path}")
    string(REPLACE " " "$ " path "${path}")
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

set(skipped "")
if(DEFINED SKIP AND EXISTS "${SKIP}")
    file(READ "${SKIP}" skip_json)
    kalyx_compiled_files("${skip_json}" skipped)
    # The first source of a unity batch (cmake/KalyxUnity.cmake) sees nothing before it in
    # its batch, so that build compiles it as if alone too. (A batch that first includes
    # framework headers for its X11 sources starts with a header, which skips nothing.)
    get_filename_component(skip_tree "${SKIP}" DIRECTORY)
    file(GLOB_RECURSE batches "${skip_tree}/batch*.cpp")
    list(FILTER batches INCLUDE REGEX "[.]unity/batch[0-9]+[.]cpp$")
    foreach(batch IN LISTS batches)
        file(STRINGS "${batch}" first LIMIT_COUNT 1 REGEX "^#include \"")
        if(first MATCHES "^#include \"(.*)\"$")
            get_filename_component(batch_folder "${batch}" DIRECTORY)
            get_filename_component(source "${CMAKE_MATCH_1}" ABSOLUTE BASE_DIR "${batch_folder}")
            list(APPEND skipped "${source}")
        endif()
    endforeach()
endif()

file(READ "${COMMANDS}" json)
string(JSON count LENGTH "${json}")
math(EXPR last "${count} - 1")
get_filename_component(folder "${OUTPUT}" DIRECTORY)
set(ninja "# Written by cmake/KalyxCompileAlone.cmake\nninja_required_version = 1.10\n\n")
# The stamps are named relative to the Ninja file's folder (Ninja runs there), and the
# folders quoted for the shell, so that a tree whose path holds a space is checked too.
string(APPEND ninja "rule alone\n  command = here=\"$$PWD\" && cd \"$dir\" && $cmd -fsyntax-only -MD -MT $out "
                    "-MF \"$$here/$out.d\" && touch \"$$here/$out\"\n")
string(APPEND ninja "  depfile = $out.d\n  deps = gcc\n  description = alone $in\n\n")
set(checked 0)
foreach(index RANGE ${last})
    string(JSON file GET "${json}" ${index} file)
    if(file IN_LIST skipped)
        continue()
    endif()
    string(JSON directory GET "${json}" ${index} directory)
    string(JSON command GET "${json}" ${index} command)
    if(DEFINED COMPILER AND NOT COMPILER STREQUAL "")
        string(REGEX REPLACE "^[^ ]+" "${COMPILER}" command "${command}")
    endif()
    string(REPLACE "$" "$$" command "${command}")
    kalyx_ninja_path("${file}" source)
    kalyx_ninja_path("${directory}" directory)
    # Keyed by the command too: a source that two targets compile (the fuzz replay main) is
    # checked with each target's flags, and one stamp each keeps Ninja from seeing two rules.
    string(MD5 key "${file} ${command}")
    string(APPEND ninja "build stamps/${key}.stamp: alone ${source}\n")
    string(APPEND ninja "  dir = ${directory}\n  cmd = ${command}\n")
    math(EXPR checked "${checked} + 1")
endforeach()
file(WRITE "${OUTPUT}" "${ninja}")
file(MAKE_DIRECTORY "${folder}/stamps")
if(DEFINED COMPILER AND NOT COMPILER STREQUAL "")
    message(STATUS "${checked} of ${count} sources to compile on their own, with ${COMPILER}")
else()
    message(STATUS "${checked} of ${count} sources to compile on their own")
endif()
