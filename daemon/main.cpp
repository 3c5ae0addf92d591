#include "daemon/startup.h"

int main(int argc, char** argv) { return kemiDaemonMain(argc, argv); }
