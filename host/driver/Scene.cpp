#include "Scene.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "DecimalText.h"
#include "RunLimits.h"
#include "UserText.h"

namespace corvane::driver {
namespace {

using nlohmann::json;

constexpr int kMaxLayerSide = 30000;

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// A key as a JSON pointer token ('~' and '/' escaped), shown as messages show user text:
// control and invisible characters escaped, a long key cut.
std::string escapePointerToken(const std::string& token) {
  std::string out;
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return shownText(out);
}

// A value of the document with its JSON pointer, for reading with messages that name it.
class Node {
 public:
  Node(const json& value, std::string pointer, const std::string& file)
      : value_(value), pointer_(std::move(pointer)), file_(file) {}

  const json& value() const { return value_; }
  const std::string& pointer() const { return pointer_; }

  [[noreturn]] void fail(const std::string& what) const {
    throw SceneError(file_ + ": " + (pointer_.empty() ? std::string("/") : pointer_) + ": " + what);
  }

  Node child(const std::string& key) const {
    return Node(value_.at(key), pointer_ + "/" + escapePointerToken(key), file_);
  }
  Node item(std::size_t i) const {
    return Node(value_.at(i), pointer_ + "/" + std::to_string(i), file_);
  }

  // An object whose keys are all among `allowed`.
  void expectObject(std::initializer_list<const char*> allowed) const {
    if (!value_.is_object()) {
      fail("expected an object");
    }
    for (auto it = value_.begin(); it != value_.end(); ++it) {
      bool known = false;
      for (const char* k : allowed) {
        known = known || it.key() == k;
      }
      if (!known) {
        std::string list;
        for (const char* k : allowed) {
          list += list.empty() ? "" : ", ";
          list += k;
        }
        child(it.key()).fail("unknown key (expected one of: " + list + ")");
      }
    }
  }
  bool has(const char* key) const { return value_.contains(key); }

  double number() const {
    if (!value_.is_number()) {
      fail("expected a number");
    }
    const double v = value_.get<double>();
    if (!std::isfinite(v)) {
      fail("expected a finite number");
    }
    return v;
  }
  long long integer(long long lo, long long hi) const {
    if (!value_.is_number_integer()) {
      fail("expected a whole number");
    }
    if (value_.is_number_unsigned() &&
        value_.get<unsigned long long>() > static_cast<unsigned long long>(hi)) {
      fail("expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    const long long v = value_.get<long long>();
    if (v < lo || v > hi) {
      fail("expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    return v;
  }
  bool boolean() const {
    if (!value_.is_boolean()) {
      fail("expected true or false");
    }
    return value_.get<bool>();
  }
  // An array of `lo` to `hi` elements.
  std::size_t array(std::size_t lo, std::size_t hi) const {
    if (!value_.is_array() || value_.size() < lo || value_.size() > hi) {
      fail(lo == hi ? "expected an array of " + std::to_string(lo) + " elements"
                    : "expected an array of " + std::to_string(lo) + " to " + std::to_string(hi) +
                          " elements");
    }
    return value_.size();
  }

 private:
  const json& value_;
  std::string pointer_;
  const std::string& file_;
};

Matrix4 readMatrix(const Node& node) {
  node.array(4, 4);
  Matrix4 m{};
  for (std::size_t r = 0; r < 4; ++r) {
    const Node row = node.item(r);
    row.array(4, 4);
    for (std::size_t c = 0; c < 4; ++c) {
      m[r][c] = row.item(c).number();
    }
  }
  return m;
}

Rational readRational(const Node& node) {
  node.array(2, 2);
  Rational r;
  r.num = static_cast<int>(
      node.item(0).integer(std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  r.den = static_cast<unsigned>(node.item(1).integer(1, std::numeric_limits<unsigned>::max()));
  return r;
}

int readObjectType(const Node& node) {
  static const std::map<std::string, int> kTypes = {{"none", -1},  {"av", 0},   {"light", 1},
                                                    {"camera", 2}, {"text", 3}, {"shape", 4}};
  if (node.value().is_string()) {
    const auto it = kTypes.find(node.value().get<std::string>());
    if (it == kTypes.end()) {
      node.fail("unknown layer type (expected av, light, camera, text, shape, none or a number)");
    }
    return it->second;
  }
  return static_cast<int>(
      node.integer(std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void readLayer(const Node& layer, Scene& scene) {
  layer.expectObject({"type", "collapse", "threeD", "anchor", "toWorld"});
  if (layer.has("type")) {
    scene.objectType = readObjectType(layer.child("type"));
  }
  if (layer.has("collapse")) {
    scene.collapse = layer.child("collapse").boolean();
  }
  if (layer.has("threeD")) {
    scene.threeD = layer.child("threeD").boolean();
  }
  if (layer.has("anchor")) {
    const Node anchor = layer.child("anchor");
    const std::size_t n = anchor.array(2, 3);
    std::array<double, 3> a{0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < n; ++i) {
      a[i] = anchor.item(i).number();
    }
    scene.anchor = a;
    scene.anchorIs3D = n == 3;
  }
  if (layer.has("toWorld")) {
    scene.layerToWorld = readMatrix(layer.child("toWorld"));
  }
}

void readCamera(const Node& node, Scene& scene) {
  node.expectObject({"matrix", "distance", "planeWidth", "planeHeight"});
  for (const char* key : {"matrix", "distance", "planeWidth", "planeHeight"}) {
    if (!node.has(key)) {
      node.fail(std::string("missing key \"") + key + "\"");
    }
  }
  SceneCamera camera;
  camera.matrix = readMatrix(node.child("matrix"));
  camera.distance = node.child("distance").number();
  camera.planeWidth = static_cast<int>(node.child("planeWidth").integer(-32768, 32767));
  camera.planeHeight = static_cast<int>(node.child("planeHeight").integer(-32768, 32767));
  scene.camera = camera;
}

void readParams(const Node& node, Scene& scene) {
  if (!node.value().is_object()) {
    node.fail("expected an object of parameter names and values");
  }
  for (auto it = node.value().begin(); it != node.value().end(); ++it) {
    const Node value = node.child(it.key());
    SceneParam p;
    p.name = it.key();
    p.where = value.pointer();
    if (value.value().is_boolean()) {
      p.value = value.value().get<bool>();
    } else if (value.value().is_number()) {
      p.value = value.number();
    } else if (value.value().is_string()) {
      p.value = value.value().get<std::string>();
    } else {
      value.fail("expected a number, true/false or a string");
    }
    scene.params.push_back(std::move(p));
  }
}

// Line and column (both 1-based) of the byte at 1-based position `byte`.
std::pair<std::size_t, std::size_t> placeOf(const std::string& text, std::size_t byte) {
  std::size_t line = 1;
  std::size_t column = 1;
  const std::size_t end = std::min(byte == 0 ? 0 : byte - 1, text.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// Reads the document as a stream of events, for what the document model does not keep: where
// the parser stops and why (the position the library hands a SAX reader for every error, also
// for those it throws without one, such as a number too large for a double), and the rules of
// the scene format beyond JSON: a key appears once per object, no key or text holds a control
// character, and a number is not so close to zero that it would be read as 0 or lose
// precision. `problem` names the first rule broken and `pointer` where.
class SceneEvents final : public nlohmann::json_sax<json> {
 public:
  std::size_t byte = 0;  // syntax error: its position and reason
  std::string reason;
  std::string pointer;  // content error: its JSON pointer and what is wrong
  std::string problem;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t& text) override {
    double v = 0.0;
    const DecimalRead read = readDecimal(text, v);
    // A number too large is a syntax error of the library already.
    if (read == DecimalRead::kTooSmall) {
      return fail(decimalRangeProblem(text, read));
    }
    return value();
  }
  bool string(string_t& text) override {
    const std::string control = controlCharacter(text);
    return control.empty() ? value() : fail("the text holds " + control);
  }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    levels_.push_back(Level{true, {}, {}, 0});
    return true;
  }
  bool key(string_t& name) override {
    Level& level = levels_.back();
    level.key = name;
    const std::string control = controlCharacter(name);
    if (!control.empty()) {
      return fail("the key holds " + control + ", which no key of a scene holds");
    }
    if (!level.keys.insert(name).second) {
      return fail("duplicate key: each key appears once in an object");
    }
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    levels_.push_back(Level{false, {}, {}, 0});
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& e) override {
    byte = position;
    reason = e.what();
    return false;
  }

 private:
  // An object with the keys seen so far and the current one, or an array at an index.
  struct Level {
    bool object;
    std::set<std::string> keys;
    std::string key;
    std::size_t index;
  };

  // "the control character U+0000" for the first one `text` holds, or an empty text.
  static std::string controlCharacter(const std::string& text) {
    const auto at = std::find_if(text.begin(), text.end(), isControl);
    if (at == text.end()) {
      return {};
    }
    char name[40];
    std::snprintf(name, sizeof name, "the control character U+%04X",
                  static_cast<unsigned>(static_cast<unsigned char>(*at)));
    return name;
  }

  bool value() {
    if (!levels_.empty() && !levels_.back().object) {
      ++levels_.back().index;
    }
    return true;
  }
  bool close() {
    levels_.pop_back();
    return value();
  }
  bool fail(const std::string& what) {
    for (const Level& level : levels_) {
      pointer += "/" + (level.object ? escapePointerToken(level.key) : std::to_string(level.index));
    }
    problem = what;
    return false;
  }

  std::vector<Level> levels_;
};

// "FILE:LINE:COLUMN: reason" for a text the parser refuses.
[[noreturn]] void throwSyntaxError(const std::string& text, const std::string& fileName) {
  SceneEvents locator;
  json::sax_parse(text, &locator);
  const auto [line, column] = placeOf(text, locator.byte);
  // The library's text reads "[json.exception...] parse error at line L, column C: reason"
  // or "[json.exception...] reason".
  std::string reason = locator.reason;
  const std::size_t columnAt = reason.find(", column ");
  const std::size_t colon = reason.find(": ", columnAt == std::string::npos ? 0 : columnAt);
  if (columnAt != std::string::npos && colon != std::string::npos) {
    reason = reason.substr(colon + 2);
  } else if (const std::size_t bracket = reason.find("] "); bracket != std::string::npos) {
    reason = reason.substr(bracket + 2);
  }
  throw SceneError(fileName + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                   reason);
}

}  // namespace

Scene parseScene(const std::string& text, const std::string& fileName) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception&) {
    throwSyntaxError(text, fileName);
  }
  SceneEvents events;
  if (!json::sax_parse(text, &events)) {
    throw SceneError(fileName + ": " + (events.pointer.empty() ? "/" : events.pointer) + ": " +
                     events.problem);
  }
  Scene scene;
  const Node root(doc, "", fileName);
  root.expectObject({"size", "time", "layer", "camera", "pixelAspect", "params"});
  if (root.has("size")) {
    const Node size = root.child("size");
    size.array(2, 2);
    scene.width = static_cast<int>(size.item(0).integer(1, kMaxLayerSide));
    scene.height = static_cast<int>(size.item(1).integer(1, kMaxLayerSide));
  }
  if (root.has("time")) {
    const Node time = root.child("time");
    time.number();
    scene.timeSeconds = time.value().dump();
  }
  if (root.has("layer")) {
    readLayer(root.child("layer"), scene);
  }
  if (root.has("camera")) {
    readCamera(root.child("camera"), scene);
  }
  if (root.has("pixelAspect")) {
    const Node aspect = root.child("pixelAspect");
    aspect.expectObject({"layer", "composition"});
    if (aspect.has("layer")) {
      scene.layerPixelAspect = readRational(aspect.child("layer"));
    }
    if (aspect.has("composition")) {
      scene.compPixelAspect = readRational(aspect.child("composition"));
    }
  }
  if (root.has("params")) {
    readParams(root.child("params"), scene);
  }
  return scene;
}

Scene loadScene(const std::string& path) {
  int fd = -1;
  try {
    fd = openRegularFile(path, "scene file");
  } catch (const std::runtime_error& e) {
    throw SceneError(e.what());
  }
  // One byte more than the limit tells a file that is too large, also one that grows.
  std::string text(kMaxSceneBytes + 1, '\0');
  std::size_t size = 0;
  int err = 0;
  while (size < text.size()) {
    const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      err = n < 0 ? errno : 0;
      break;
    }
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (err != 0) {
    throw SceneError("cannot read scene file " + quotedText(path) + ": " + std::strerror(err));
  }
  if (size > kMaxSceneBytes) {
    throw SceneError("scene file " + quotedText(path) + " is larger than " +
                     formatBytes(kMaxSceneBytes) + "; scene files are small JSON objects");
  }
  text.resize(size);
  return parseScene(text, path);
}

}  // namespace corvane::driver
