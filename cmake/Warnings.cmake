# SPDX-License-Identifier: MIT
# Every target of the project compiles with the same strict warnings, as errors.
function(wrenlow_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                         -Wold-style-cast -Woverloaded-virtual -Werror)
  # Implicit conversions from ASCII hide encoding mistakes in a program that handles foreign bytes.
  target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_KEYWORDS)
endfunction()
