# The diagnostic log beside spdlog's asynchronous file logger, measured in the same run.
find_package(spdlog REQUIRED)
skrivo_add_benchmark(KzLogBenchmark SOURCES KzLogBench.cpp LIBS support spdlog::spdlog)
