// Placeholder until the programming run lands.
#include "prom/program_run.h"

FILE* WbfStream = nullptr;
