// The output files of the runs, each written whole or not at all (platform/output_file):
// writedata.bin and verifydata.bin (-deb; opened and given their names by the front end,
// filled by the write stream and the verify pass), readdata.bin (-chk) and the .wbf file
// of the PROM being written (-wv).
#pragma once
#include "platform/output_file.h"

extern OutputFile WriteDataFile;
extern OutputFile VerifyDataFile;
extern OutputFile ReadDataFile;
extern OutputFile WbfFile;
