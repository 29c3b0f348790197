#include <iostream>

int main() {
  std::cerr << "vesk: not implemented yet\n";
  return 2;
}
