# Local paths, the diagnostic log and exception reports, against real files in a
# temporary home. The log is one per process: CTest runs each case in a process of its own.
skrivo_add_test(KzLocalPathsTests SOURCES KzLocalPathsTest.cpp LIBS support)
skrivo_add_test(KzLogTests SOURCES KzLogTest.cpp LIBS support)
