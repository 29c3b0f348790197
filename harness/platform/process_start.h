#pragma once

#include <string>
#include <vector>

namespace harness {

// Makes standard input, output and error carry every byte unchanged, through the C++ streams
// and C stdio alike (no line-feed translation). Called once at the start of `main`, before any
// input or output.
void prepare_standard_streams();

// The program's arguments as UTF-8 texts, the program path first: on Windows from the wide
// command line, whatever the code page; elsewhere `argv` as given.
std::vector<std::string> process_arguments(int argc, char** argv);

}  // namespace harness
