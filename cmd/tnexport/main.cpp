/*
 * Hands the process's arguments to tn::cmd::Run and returns its exit code.
 */
#include "tnexport/run.h"

int main(int argc, char** argv) { return tn::cmd::Run(argc, argv); }
