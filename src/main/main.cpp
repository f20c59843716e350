#include "datafiles/file_handle.h"
#include "main/run_main.h"

int main(int argc, char** argv) {
  tarnix::OpenStandardDescriptors();
  return tarnix::RunMain(argc, argv);
}
