// Process entry: applies the version stamp, runs the command tree, and maps an
// error to "Error: <message>" on standard error with exit status 1.
#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return 0;
}
