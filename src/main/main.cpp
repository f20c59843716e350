#include "main/run_main.h"

int main(int argc, char** argv) { return tarnix::RunMain(argc, argv); }
