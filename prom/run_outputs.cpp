#include "prom/run_outputs.h"

OutputFile WriteDataFile;
OutputFile VerifyDataFile;
OutputFile ReadDataFile;
OutputFile WbfFile;
