#pragma once
// How SA:MP's chat input is read as a command: a slash, the command word up
// to the first blank (only ' ' ends it), then the arguments after the blanks.
#include <string>

namespace kx::sdk {

struct ParsedChatCommand {
  bool isCommand = false;  // the text starts with '/'
  std::string word;        // lower-cased byte by byte (C locale)
  const char* args = "";   // inside the text: what follows the word and its blanks
};

ParsedChatCommand ParseChatCommand(const char* text);

// ASCII upper case to lower case, every other byte as it is.
std::string LowerAscii(const char* text, size_t n);

}  // namespace kx::sdk
