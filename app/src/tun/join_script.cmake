# cmake -DINPUT=script.sh -DOUTPUT=header.h -DNAME=kConstant -P join_script.cmake
# Joins a shell source file into one line (the rules are in root_script.sh's head) and writes it
# as the string constant brindlemar_lib::tun::NAME.
file(READ ${INPUT} text)
# Comment lines, indentation and blank lines go.
string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\\1" text "${text}")
string(REGEX REPLACE "(^|\n)[ \t]+" "\\1" text "${text}")
string(REGEX REPLACE "\n\n+" "\n" text "${text}")
string(REGEX REPLACE "^\n+|\n+$" "" text "${text}")
# A line that opens a group or a branch, or ends in an operator, goes on with a space.
string(REGEX REPLACE "(\\{|&&|\\|)\n" "\\1 " text "${text}")
string(REGEX REPLACE "(^|[ \n;])(then|else|do)\n" "\\1\\2 " text "${text}")
# Every other line is a command of its own.
string(REPLACE "\n" "; " text "${text}")
if(text MATCHES "\\)BMSH\"")
  message(FATAL_ERROR "${INPUT} holds the generated literal's delimiter")
endif()
file(WRITE ${OUTPUT}.tmp "// Generated from ${INPUT}; do not edit.\n#pragma once\n\n#include <string_view>\n\n"
     "namespace brindlemar_lib::tun {\ninline constexpr std::string_view ${NAME} = R\"BMSH(${text})BMSH\";\n}\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
