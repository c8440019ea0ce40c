# SPDX-License-Identifier: GPL-3.0-or-later
# Read by CTest after the tests are discovered. The tests that talk to the
# run's one JACK server take turns: clients coming and going while another
# test times its messages upset that test's frame clock. That includes tests
# that only list the system's devices or open a test client on the server,
# and those that stop and start a server of their own (never the shared
# one): a server starting up beside a test that times its messages takes
# the processor from its cycles.
foreach(name JackMidi.ListsTheServersMidiPortsByNameBesideTheOtherDevices
             JackMidi.NoServerNoDevicesAndNoneIsStarted
             MidiService.EnvironmentChoosesTheDevices
             JackMidi.PlaysThroughAnOutputPortOfTheClientQuarvel
             JackMidi.ADueTimeInThePastPlacesTheMessageAtItsOwnFrame
             JackMidi.RecordsWhatAClientPlaysInOrderWithItsTimes
             JackPlayback.EveryMessageArrivesInOrderAtItsTime
             CommandLineJack.ListsJackDevicesAndPlaysToAndRecordsFromThemByName
             JackSetUp.OpeningTheSynthesizerNeverStartsASoundServer
             JackSetUp.AJackServerThatRunsIsFoundAndPlayedThrough
             JackServerLoss.DevicesAreLostWithTheServerAndReconnectByNameWhenItReturns
             JackServerLoss.ADeviceWaitsForItsPortToComeBack
             JackSynthLoss.TheSynthesizerPlaysThroughJackAgainWhenTheServerReturns
             CommandLineJack.PlayingAndRecordingStopNamingTheDeviceWhenTheJackServerStops
             JackDeviceLossTest.TheStatusBarTellsOfALostDeviceAndOfItsReturn)
  # A test this build lacks (no windows, no command line) is passed over.
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK jack_server)
endforeach()

# The synthesizer's test that loses its JACK server leaves libfluidsynth's
# allocations for the dead output behind on purpose (lsan-lost-jack.supp).
set_tests_properties(JackSynthLoss.TheSynthesizerPlaysThroughJackAgainWhenTheServerReturns PROPERTIES ENVIRONMENT
  "QUARVEL_MIDI=virtual;QT_QPA_PLATFORM=offscreen;QUARVEL_TEST_DATA=${CMAKE_CURRENT_LIST_DIR}/data;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan-lost-jack.supp")
