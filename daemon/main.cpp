// Framewell, the media daemon: a windowless process that parent applications start with
// arguments. Everything it does is its application delegate's.

#include "framewell/AppDelegate.hpp"

int main(int argc, char** argv) { framewell::AppDelegate::runProgram(argc, argv); }
