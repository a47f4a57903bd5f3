#include <cstdio>

// Start-up is being built; until then the program refuses to start.
int app_main() {
  std::fputs("failed to run Vemora: start-up not built yet\n", stderr);
  return 101;
}
