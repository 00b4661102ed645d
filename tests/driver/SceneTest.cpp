// Scene files: the documented example, and the places named by syntax and content errors.
#include <gtest/gtest.h>

#include "Scene.h"
#include "TestFiles.h"

namespace corvane::driver {
namespace {

std::string errorOf(const std::string& text) {
  try {
    parseScene(text, "scene.json");
  } catch (const SceneError& e) {
    return e.what();
  }
  return "no error";
}

TEST(Scene, TheDocumentedExampleReadsAsDescribed) {
  const std::string doc = test::readText(std::string(CORVANE_SOURCE_DIR) + "/docs/scene-format.md");
  const std::size_t begin = doc.find("```json\n");
  const std::size_t end = doc.find("\n```", begin + 1);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const Scene s = parseScene(doc.substr(begin + 8, end - begin - 8), "example.json");

  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, 360);
  EXPECT_EQ(s.timeSeconds, "1.5");
  EXPECT_EQ(s.objectType, 3);
  EXPECT_TRUE(s.threeD);
  EXPECT_FALSE(s.collapse);
  ASSERT_TRUE(s.anchor.has_value());
  EXPECT_TRUE(s.anchorIs3D);
  EXPECT_EQ((*s.anchor)[0], 320.0);
  ASSERT_TRUE(s.layerToWorld.has_value());
  EXPECT_EQ((*s.layerToWorld)[3][0], 200.0);
  ASSERT_TRUE(s.camera.has_value());
  EXPECT_EQ(s.camera->matrix[3][2], -1000.0);
  EXPECT_EQ(s.camera->distance, 1000.0);
  EXPECT_EQ(s.camera->planeWidth, 640);
  EXPECT_EQ(s.camera->planeHeight, 360);
  ASSERT_TRUE(s.compPixelAspect.has_value());
  EXPECT_EQ(s.compPixelAspect->den, 1u);
  ASSERT_EQ(s.params.size(), 4u);
  for (const SceneParam& p : s.params) {
    EXPECT_EQ(p.where, "/params/" + p.name);
    if (p.name == "Relative Position") {
      EXPECT_EQ(std::get<bool>(p.value), true);
    } else if (p.name == "Color 1") {
      EXPECT_EQ(std::get<std::string>(p.value), "#ff8800");
    } else if (p.name == "Opacity 2") {
      EXPECT_EQ(std::get<double>(p.value), 50.0);
    }
  }
}

TEST(Scene, ATwoDimensionalAnchorHasZeroDepth) {
  const Scene s =
      parseScene(R"({"layer": {"anchor": [1.5, -2], "type": 4, "collapse": true}})", "s.json");
  ASSERT_TRUE(s.anchor.has_value());
  EXPECT_FALSE(s.anchorIs3D);
  EXPECT_EQ((*s.anchor)[1], -2.0);
  EXPECT_EQ((*s.anchor)[2], 0.0);
  EXPECT_EQ(s.objectType, 4);
  EXPECT_TRUE(s.collapse);
  EXPECT_FALSE(s.width.has_value());
}

TEST(Scene, SyntaxErrorsNameFileLineAndColumn) {
  struct Case {
    const char* text;
    const char* place;
  };
  const Case cases[] = {
      {"{\n  \"size\": [1, 2],\n  \"time\": ,\n}", "scene.json:3:11: "},
      {"{\n\"layer\": tru }", "scene.json:2:13: "},
      {"[1,\n 2,\n 3]]", "scene.json:3:4: "},
      {"{\n  \"s\": \"abc\n\"}", "scene.json:2:12: "},
  };
  for (const Case& c : cases) {
    const std::string message = errorOf(c.text);
    EXPECT_EQ(message.rfind(c.place, 0), 0u) << message;
    EXPECT_NE(message.find("syntax error"), std::string::npos) << message;
  }
}

// A number beyond the range of doubles is a syntax error at its place like any other.
TEST(Scene, ANumberOverflowNamesFileLineAndColumn) {
  const std::string message = errorOf("{\n  \"size\": [1, 2],\n  \"time\": 1e400\n}");
  EXPECT_EQ(message.rfind("scene.json:3:", 0), 0u) << message;
  EXPECT_NE(message.find("number overflow parsing '1e400'"), std::string::npos) << message;
}

TEST(Scene, ContentErrorsNameTheirJsonPointer) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {R"([1, 2])", "scene.json: /: expected an object"},
      {R"({"colour": 1})", "scene.json: /colour: unknown key"},
      {R"({"size": [0, 10]})", "scene.json: /size/0: expected a whole number from 1 to 30000"},
      {R"({"size": [10]})", "scene.json: /size: expected an array of 2 elements"},
      {R"({"time": "1s"})", "scene.json: /time: expected a number"},
      {R"({"layer": {"type": "solid"}})", "scene.json: /layer/type: unknown layer type"},
      {R"({"layer": {"threeD": 1}})", "scene.json: /layer/threeD: expected true or false"},
      {R"({"layer": {"anchor": [1]}})", "scene.json: /layer/anchor: expected an array of 2 to 3"},
      {R"({"layer": {"toWorld": [[1,0,0,0],[0,1,0,0],[0,0,1],[0,0,0,1]]}})",
       "scene.json: /layer/toWorld/2: expected an array of 4 elements"},
      {R"({"camera": {"matrix": [[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]], "distance": "far",
           "planeWidth": 10, "planeHeight": 10}})",
       "scene.json: /camera/distance: expected a number"},
      {R"({"camera": {"distance": 5}})", "scene.json: /camera: missing key \"matrix\""},
      {R"({"camera": {"matrix": [[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]], "distance": 1,
           "planeWidth": 40000, "planeHeight": 10}})",
       "scene.json: /camera/planeWidth: expected a whole number from -32768 to 32767"},
      {R"({"pixelAspect": {"layer": [1, -1]}})",
       "scene.json: /pixelAspect/layer/1: expected a whole number from 1"},
      {R"({"pixelAspect": {"composition": [4, 0]}})",
       "scene.json: /pixelAspect/composition/1: expected a whole number from 1"},
      {R"({"params": {"a/b~c": null}})",
       "scene.json: /params/a~1b~0c: expected a number, true/false or a string"},
  };
  for (const Case& c : cases) {
    const std::string message = errorOf(c.text);
    EXPECT_EQ(message.rfind(c.expected, 0), 0u) << "got: " << message;
  }
}

TEST(Scene, AMissingFileIsNamed) {
  try {
    loadScene("/nonexistent/scene.json");
    FAIL() << "no error";
  } catch (const SceneError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/scene.json"), std::string::npos);
  }
}

// What JSON allows and a scene does not: a key given twice in an object, a key or text with a
// control character (shown escaped, so that the message keeps its reason), a number so close
// to zero that it would be read as 0.
TEST(Scene, KeysOnceTextsWithoutControlCharactersNumbersInRange) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"size": [1, 2], "size": [3, 4]})", "scene.json: /size: duplicate key"},
      {R"({"params": {"Speed": 1, "Speed": 2}})", "scene.json: /params/Speed: duplicate key"},
      {R"({"params": {"Speed\u0000": 1}})",
       "scene.json: /params/Speed\\u0000: the key holds the control character U+0000, which no "
       "key of a scene holds"},
      {R"({"layer\u001f": {}})",
       "scene.json: /layer\\u001f: the key holds the control character "
       "U+001F"},
      {R"({"params": {"Color 1": "#ff8800\u0007"}})",
       "scene.json: /params/Color 1: the text holds the control character U+0007"},
      {R"({"time": 1e-400})", "scene.json: /time: 1e-400 is out of range"},
      {R"({"layer": {"toWorld": [[1,0,0,0],[0,4e-320,0,0],[0,0,1,0],[0,0,0,1]]}})",
       "scene.json: /layer/toWorld/1/1: 4e-320 is out of range"},
  };
  for (const Case& c : cases) {
    const std::string message = errorOf(c.text);
    EXPECT_EQ(message.rfind(c.expected, 0), 0u) << "got: " << message;
    EXPECT_EQ(message.find('\0'), std::string::npos);
  }
  // The same keys in different objects, and small numbers that are normal doubles, are fine.
  const Scene s = parseScene(
      R"({"layer": {"anchor": [1e-300, 2]}, "pixelAspect": {"layer": [1, 1],
          "composition": [1, 1]}, "params": {"Speed": 1}})",
      "s.json");
  EXPECT_EQ((*s.anchor)[0], 1e-300);
  ASSERT_EQ(s.params.size(), 1u);
}

}  // namespace
}  // namespace corvane::driver
