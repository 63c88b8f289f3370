// The executable's entry: command-line modes, else the application.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "velmora: the application shell is not built yet\n");
  return 1;
}
