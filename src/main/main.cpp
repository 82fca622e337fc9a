#include "main/entry.hpp"

int main(int argc, char** argv) { return vesk::run_main(argc, argv); }
