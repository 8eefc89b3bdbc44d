/*
 * Splits a chat line into a lower-cased command word and its arguments.
 */
#include "samp/chat_command_parse.h"

namespace kx::sdk {

std::string LowerAscii(const char* text, size_t n) {
  std::string out(text, n);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "/Foo  a b" gives "foo" and "a b"; a lone "/" gives an empty word. `text` must outlive the
// result, whose args point into it.
ParsedChatCommand ParseChatCommand(const char* text) {
  ParsedChatCommand parsed;
  if (text == nullptr || text[0] != '/') return parsed;
  parsed.isCommand = true;
  const char* word = text + 1;
  const char* end = word;
  while (*end != '\0' && *end != ' ') ++end;
  parsed.word = LowerAscii(word, static_cast<size_t>(end - word));
  while (*end == ' ') ++end;
  parsed.args = end;
  return parsed;
}

}  // namespace kx::sdk
