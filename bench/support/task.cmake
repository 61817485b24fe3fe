# The process runner against bare posix_spawn and cat, in the same run.
skrivo_add_benchmark(KzTaskExBench
  SOURCES KzTaskExBench.cpp
  LIBS support)
