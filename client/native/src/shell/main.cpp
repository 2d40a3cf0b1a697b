#include <cstdio>

// The window does not exist yet: the binary says so instead of pretending to run.
int main() {
  std::puts("Tessary Client 1.0.2: the session core libraries are built and tested;\n"
            "the window, sign-in screens and session view are not built yet.\n"
            "Run ./scripts/test to exercise what works today.");
  return 0;
}
