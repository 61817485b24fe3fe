# Platform services for the link area: MIDI over JACK and keystrokes over X11 with XTest.
pkg_check_modules(LINK_JACK REQUIRED IMPORTED_TARGET jack)
pkg_check_modules(LINK_X11 REQUIRED IMPORTED_TARGET x11 xtst)
target_sources(platform PRIVATE
  Midi.cpp
  jack/JackMidi.cpp
  X11Keystrokes.cpp
)
target_link_libraries(platform PRIVATE PkgConfig::LINK_JACK PkgConfig::LINK_X11)

# The in-process MIDI service for tests and benchmarks: never part of the module.
add_library(miditestdouble STATIC MidiTestDouble.cpp)
target_link_libraries(miditestdouble PUBLIC platform)
