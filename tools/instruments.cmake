# SPDX-License-Identifier: GPL-3.0-or-later
# The default instrument file, written at build time by makeGeneralMidi with
# the program's own instrument writer and put beside the program executable,
# which is where the program looks for it.
set(QUARVEL_GENERAL_MIDI_QVI "${CMAKE_BINARY_DIR}/bin/General Midi.qvi")
add_custom_command(
  OUTPUT "${QUARVEL_GENERAL_MIDI_QVI}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/bin"
  COMMAND makeGeneralMidi "${QUARVEL_GENERAL_MIDI_QVI}"
  DEPENDS makeGeneralMidi
  COMMENT "Writing General Midi.qvi"
  VERBATIM)
add_custom_target(general_midi_qvi ALL DEPENDS "${QUARVEL_GENERAL_MIDI_QVI}")

# The program and the engine tests (which compare the file beside them with
# what the writer produces) need the file even when built on their own. They
# are defined after this directory, so the link is made once the whole
# project has been read.
function(quarvel_general_midi_dependents)
  foreach(dependent quarvel test_engine)
    if(TARGET ${dependent})
      add_dependencies(${dependent} general_midi_qvi)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quarvel_general_midi_dependents)
