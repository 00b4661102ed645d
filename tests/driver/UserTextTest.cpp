// User text in messages: escaped so that what is shown is what was given, and cut short.
#include <gtest/gtest.h>

#include <string>

#include "TestFiles.h"
#include "UserText.h"

namespace corvane::driver {
namespace {

using test::runChild;
using test::ScratchDir;

TEST(UserText, InvisibleAndControlCharactersAreShownAsEscapes) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"Speed", "'Speed'"},
      {"Colour \xc3\xa9t\xc3\xa9 \xe2\x82\xac", "'Colour \xc3\xa9t\xc3\xa9 \xe2\x82\xac'"},
      {"Speed\xc2\x85", "'Speed\\u0085'"},            // NEXT LINE, a C1 control
      {"a\tb\nc\x7f", "'a\\u0009b\\u000ac\\u007f'"},  // C0 controls and DEL
      {"no\xc2\xa0space", "'no\\u00a0space'"},        // NO-BREAK SPACE
      {"zero\xe2\x80\x8bwidth", "'zero\\u200bwidth'"},
      {"\xef\xbb\xbf"
       "bom",
       "'\\ufeffbom'"},
      {"rtl\xe2\x80\xaeog", "'rtl\\u202eog'"},  // RIGHT-TO-LEFT OVERRIDE
      {"tag\xf3\xa0\x80\x81", "'tag\\U000e0001'"},
      {"bad\xff\xc3", "'bad\\xff\\xc3'"},    // not UTF-8, a sequence cut short
      {"over\xc0\xaf", "'over\\xc0\\xaf'"},  // an overlong '/'
      {"it's a\\b", "'it\\'s a\\\\b'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quotedText(c.text), c.shown);
  }
  EXPECT_EQ(quotedText("say \"hi\"", '"'), "\"say \\\"hi\\\"\"");
}

TEST(UserText, ALongTextShowsItsStartAndEndAndItsLength) {
  const std::string text = "start" + std::string(900000, 'k') + "\xc2\x85" + "end";
  const std::string shown = quotedText(text);
  EXPECT_LT(shown.size(), 2 * kShownCharacters);
  EXPECT_EQ(shown.rfind("'start", 0), 0u);
  EXPECT_NE(shown.find("...kkk"), std::string::npos);
  EXPECT_NE(shown.find("k\\u0085end' (900010 bytes)"), std::string::npos) << shown;
  // Exactly as many characters as are shown is not cut; one more is.
  EXPECT_EQ(quotedText(std::string(kShownCharacters, 'x')),
            "'" + std::string(kShownCharacters, 'x') + "'");
  EXPECT_NE(quotedText(std::string(kShownCharacters + 1, 'x')).find("..."), std::string::npos);
}

// What the driver says of a scene's keys: a huge key cut to a readable length, a key with an
// invisible character told apart from the name it looks like.
TEST(UserText, SceneKeysAreQuotedAsGiven) {
  ScratchDir dir;
  struct Case {
    std::string key;  // as written in the JSON text
    std::string message;
  };
  const Case cases[] = {
      {std::string(900000, 'K'), "(900000 bytes)"},
      {"Speed\\u0085", "unknown parameter \"Speed\\u0085\""},
      {"Speed\\u200b", "unknown parameter \"Speed\\u200b\""},
  };
  for (const Case& c : cases) {
    const std::string scene = dir.file("scene.json");
    test::writeText(scene, "{\"params\": {\"" + c.key + "\": 3}}");
    const test::ChildResult run = runChild({"--scene", scene, "-o", dir.file("x.png")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_LT(run.output.size(), 2000u);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output.substr(0, 2000);
  }
}

}  // namespace
}  // namespace corvane::driver
