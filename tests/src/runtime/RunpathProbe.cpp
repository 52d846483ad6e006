// A function that tells the run-path diagnostic which library to look at.
extern "C" int TESSARYN_RUNPATH_PROBE() { return TESSARYN_RUNPATH_PROBE_VALUE; }
