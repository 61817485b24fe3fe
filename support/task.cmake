# The process runners (synchronous, timed and asynchronous) and the updater launcher.
target_sources(support PRIVATE
  KzData.cpp
  KzTask.cpp
  KzTaskEx.cpp
  KzSoftwareUpdate.cpp
  KzSoftwareUpdate.preferences.cpp
)
