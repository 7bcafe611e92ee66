/*
 * Splits texts with a Tokenizer and compares the whole list of tokens, first with sets of
 * delimiter characters and then with a list of delimiter strings. Without the copy flag the
 * tokenizer writes terminators into the text it is given, so the tests hand it writable strings.
 */
#include "tollix/string/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core1a_support.h"

namespace {

using Tollix::Tokenizer;

std::vector<std::string> Tokens(Tokenizer& t) {
  std::vector<std::string> out;
  while (char* token = t.GetNextToken()) out.push_back(token);
  return out;
}

class TokenizerTest : public core1a::LibraryTest {};

TEST_F(TokenizerTest, CharacterDelimiters) {
  struct Case {
    const char* text;
    const char* delimiters;
    bool skipBlanks;
    std::vector<std::string> tokens;
  };
  // A delimiter at the start gives an empty first token, a run of them counts as one, and one at
  // the end adds nothing. Skipping blanks trims only the front of a token, so "b " keeps its
  // trailing blank.
  const Case cases[] = {
      {" Version 3.0", " .", false, {"", "Version", "3", "0"}},
      {"{a, b}", "{}, ", false, {"", "a", "b"}},
      {"a//b\\\\c/", "/\\", false, {"a", "b", "c"}},
      {"/root", "/\\", false, {"", "root"}},
      {"a,  b ,c", ",", true, {"a", "b ", "c"}},
      {"", ",", false, {}},
      {"plain", ",", false, {"plain"}},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    Tokenizer t(text.data(), c.delimiters, false, c.skipBlanks);
    EXPECT_EQ(Tokens(t), c.tokens) << c.text;
  }
}

TEST_F(TokenizerTest, StringDelimitersInOrderAndCopies) {
  // A null pointer ends the list.
  const char* const delimiters[] = {"::", ":", nullptr};
  std::string text = "a::b:c:::d";
  {
    // Without the copy flag the caller's text is cut in place.
    Tokenizer t(text.data(), delimiters, false, false);
    EXPECT_EQ(Tokens(t), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(text[1], '\0');
  }
  const std::string original = "x::y";
  Tokenizer copying(original.c_str(), delimiters, false);
  EXPECT_EQ(Tokens(copying), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(original, "x::y");
  EXPECT_EQ(copying.GetNextToken(), nullptr);
}

}  // namespace
