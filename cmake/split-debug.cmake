# The service binary ships stripped: its debug information and symbol table
# go to a file beside it (calvorex.debug) that gdb finds through the
# binary's .gnu_debuglink, so build/calvorex stays debuggable while the
# binary itself holds only its code and data.
#
# CALVOREX_SPLIT_DEBUG=OFF leaves the debug information in the binary.
option(CALVOREX_SPLIT_DEBUG "Move the service binary's debug information to <binary>.debug" ON)

function(CalvorexSplitDebugInfo target)
  # Only builds with debug information have any to move.
  if(NOT CALVOREX_SPLIT_DEBUG OR NOT CMAKE_OBJCOPY OR NOT CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
    return()
  endif()
  # objcopy runs in the binary's folder so that the link names the debug
  # file alone, without a path: gdb looks for it beside the binary.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Moving the debug information of ${target} to $<TARGET_FILE_NAME:${target}>.debug"
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES $<TARGET_FILE:${target}>.debug)
endfunction()
