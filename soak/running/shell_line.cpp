/*
 * Writes a command as one shell line and reads such a line back. Writing quotes word by word;
 * reading strips the quotes in split_words and notes which words began with an unquoted NAME=,
 * which is how parse_shell_line tells variables from the program. The two directions must agree: a
 * character plain_char lets stand bare has to be one split_words copies unchanged.
 */
#include "soak/running/shell_line.h"

#include <algorithm>

namespace soak {
namespace {

// '=' is left out on purpose: a program called A=1 must be quoted, or it would read back as a
// variable.
bool plain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_-./:,+@%").find(c) != std::string_view::npos;
}

std::string shell_word(std::string_view word) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), plain_char)) {
    return std::string(word);
  }
  // An empty word becomes '', or it would vanish between the blanks. A single quote closes the
  // quoting, stands escaped and reopens it: it's becomes 'it'\''s'.
  std::string text = "'";
  for (const char c : word) {
    text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return text + "'";
}

bool variable_name(std::string_view name) {
  return !name.empty() && !(name.front() >= '0' && name.front() <= '9') &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (c >= '0' && c <= '9');
         });
}

// The words of `line`, with whether each began with a bare NAME= (an assignment the shell sees).
struct Word {
  std::string text;
  bool assignment = false;
};

// Quoted and bare pieces that touch join into one word, so 'a'b"c" gives abc.
std::optional<std::vector<Word>> split_words(std::string_view line) {
  std::vector<Word> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    Word word;
    bool quoted_yet = false;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
      const char c = line[i];
      if (c == '\'') {
        const std::size_t end = line.find('\'', i + 1);
        if (end == std::string_view::npos) {
          return std::nullopt;
        }
        word.text += line.substr(i + 1, end - i - 1);
        i = end + 1;
        quoted_yet = true;
      } else if (c == '"') {
        ++i;
        for (; i < line.size() && line[i] != '"'; ++i) {
          // Inside double quotes a backslash escapes only these four characters; before any other
          // it stays in the text.
          if (line[i] == '\\' && i + 1 < line.size() &&
              std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos) {
            ++i;
          }
          word.text += line[i];
        }
        if (i == line.size()) {
          return std::nullopt;
        }
        ++i;
        quoted_yet = true;
      } else if (c == '\\') {
        if (i + 1 == line.size()) {
          return std::nullopt;
        }
        word.text += line[i + 1];
        i += 2;
        quoted_yet = true;
      } else {
        // The text so far is the name. Any quote or backslash before the '=' rules an assignment
        // out.
        if (c == '=' && !quoted_yet && !word.assignment && variable_name(word.text)) {
          word.assignment = true;
        }
        word.text += c;
        ++i;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace

std::string shell_line(const ShellCommand& command) {
  std::string line;
  // Names go out unquoted, since a quoted name would make the word a program.
  for (const auto& [name, value] : command.variables) {
    line += name + "=" + shell_word(value) + " ";
  }
  line += shell_word(command.program);
  for (const std::string& arg : command.args) {
    line += " " + shell_word(arg);
  }
  return line;
}

std::optional<ShellCommand> parse_shell_line(std::string_view line) {
  const auto words = split_words(line);
  if (!words) {
    return std::nullopt;
  }
  ShellCommand command;
  std::size_t i = 0;
  for (; i < words->size() && (*words)[i].assignment; ++i) {
    const std::string& text = (*words)[i].text;
    // The first '=' ends the name, so A=b=c gives A the value b=c.
    const std::size_t equals = text.find('=');
    command.variables.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  if (i == words->size()) {
    return std::nullopt;
  }
  command.program = (*words)[i].text;
  for (++i; i < words->size(); ++i) {
    command.args.push_back((*words)[i].text);
  }
  return command;
}

}  // namespace soak
