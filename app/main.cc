#include "cli.h"

int main(int argc, char** argv) { return tarnwick::app::Run(argc, argv); }
