# SPDX-License-Identifier: MIT
# Every target of the project compiles with the same strict warnings. The presets make them
# errors; a plain configure does not, so that another compiler's new warning never stops
# someone from building the program.
option(WRENLOW_WERROR "Treat compiler warnings as errors" OFF)
function(wrenlow_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                         -Wold-style-cast -Woverloaded-virtual)
  if(WRENLOW_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # Implicit conversions from ASCII hide encoding mistakes in a program that handles foreign bytes.
  target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_KEYWORDS)
endfunction()
