# The process runners and the updater launcher, with real children: small /bin/sh scripts
# that each test writes into a temporary home of its own.
skrivo_add_test(KzTaskExTests SOURCES KzTaskExTest.cpp LIBS support)
skrivo_add_test(KzSoftwareUpdateTests SOURCES KzSoftwareUpdateTest.cpp LIBS support)
