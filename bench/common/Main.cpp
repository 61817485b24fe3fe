#include "bench/common/Targets.h"

int main(int argc, char** argv) { return bench::runBenchmarks(argc, argv); }
