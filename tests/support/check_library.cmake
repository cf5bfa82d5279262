# The checks that the tests and the fuzzer share: a fuzz input's check, the
# MIDI file's validator and reader, and the sound-log builder.
#
#   regtune_add_check_library(<name> <core> <cli>)
#
# makes them the static library <name>, linked against the converter <core>
# and the command line's library <cli>, whose scanner makes the options: the
# tests' against regtune_core and regtune_cli, the fuzzer's against their
# instrumented copies.
function(regtune_add_check_library name core cli)
  set(dir ${PROJECT_SOURCE_DIR}/tests/support)
  add_library(${name} STATIC ${dir}/convert_check.cpp ${dir}/midi_check.cpp ${dir}/midi_dump.cpp
    ${dir}/sound_log_builder.cpp)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${cli} ${core} regtune_warnings)
endfunction()
