#pragma once

// Test-only: checks a picture that race_soak drew, with the tools the build found.

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "process/testing/test_child.h"

#if defined(SVG_RENDERER) && defined(XML_CHECKER)
#include <png.h>
#endif

namespace soak::fixture {

// Why the picture at `svg` fails: not valid XML, or a rendering that is blank (almost every
// pixel the background's colour). Empty when it renders to something.
inline std::string picture_problem(const std::filesystem::path& svg) {
#if defined(SVG_RENDERER) && defined(XML_CHECKER)
  const auto run = [](std::vector<std::string> args, const char* program) {
    process::ChildCommand command;
    command.program = program;
    command.args = std::move(args);
    command.stdin_mode = process::StdinMode::Empty;
    return process::testing::run_child(command, std::nullopt, std::chrono::seconds(30));
  };
  if (const process::testing::ChildRun checked = run({"--noout", svg.string()}, XML_CHECKER);
      checked.exit_code != 0) {
    return "not valid XML: " + checked.err;
  }
  const std::filesystem::path png = svg.string() + ".png";
  if (const process::testing::ChildRun rendered =
          run({"-b", "white", "-o", png.string(), svg.string()}, SVG_RENDERER);
      rendered.exit_code != 0) {
    return "rsvg-convert failed: " + rendered.err;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, png.string().c_str()) == 0) {
    return std::string("unreadable rendering: ") + image.message;
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    return std::string("unreadable rendering: ") + image.message;
  }
  std::size_t drawn = 0;
  for (std::size_t at = 0; at + 2 < pixels.size(); at += 3) {
    drawn += pixels[at] != pixels[0] || pixels[at + 1] != pixels[1] || pixels[at + 2] != pixels[2];
  }
  if (drawn * 100 < pixels.size() / 3) {
    return "blank: " + std::to_string(drawn) + " pixels drawn";
  }
  return "";
#else
  std::cout
      << "note: " << svg.string()
      << " was not rendered or validated: this build has no rsvg-convert, xmllint or libpng\n";
  return "";
#endif
}

}  // namespace soak::fixture
