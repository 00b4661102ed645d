// Writes the macOS plug-in's build-provenance record as a C++ raw string literal, included by
// ACVBuildProvenance.cpp: the prefix "ACV_BUILD_PROVENANCE_V1:" and one JSON object in
// canonical form (keys sorted by their bytes at every level, no whitespace). The version
// fields come from the same build constants as global setup, the PiPL and the About text
// (this program is linked with the macOS configuration's ACVBuildConstants.cpp).
//
// The build runs it every time. It rewrites the file only when the record would change in
// anything besides its time, so that an unchanged source tree does not relink the plug-in.
// SOURCE_DATE_EPOCH, when set, is the build's time.
//
// Usage: corvane-provenance-gen <source folder> <output file> <minimum macOS>
//                               <public UI: 0 or 1> <architecture>...
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ACVEffectDescription.h"
#include "Sha256.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kPrefix[] = "ACV_BUILD_PROVENANCE_V1:";
constexpr int kSchemaVersion = 1;
// The record stands in the output file between these two, as a raw string literal.
constexpr char kLiteralOpen[] = "R\"acv(";
constexpr char kLiteralClose[] = ")acv\"";
const std::string kNoCommit(40, '0');

struct SourceState {
  std::string commit;  // 40 lower-case hexadecimal digits; all zeros without one
  bool dirty = true;
  std::string digest;  // 64 lower-case hexadecimal digits
};

std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return q + "'";
}

struct Output {
  int status = -1;  // the exit status; -1 when the command could not run or was killed
  std::string text;
};

// Runs a shell command; its standard output and, when `withErrors`, its error output (else
// discarded).
Output shell(const std::string& command, bool withErrors) {
  Output result;
  FILE* pipe = popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    result.text.append(buffer, n);
  }
  const int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  return result;
}

// A git command in `source` (no optional locks: status must not refresh the index behind the
// user's back; messages in English).
std::string gitCommand(const fs::path& source, const std::string& args) {
  return "LC_ALL=C git --no-optional-locks -C " + shellQuote(source.string()) + " " + args;
}

// The standard output of a git command when it exits with 0, nothing otherwise (no commit).
std::optional<std::string> git(const fs::path& source, const std::string& args) {
  Output out = shell(gitCommand(source, args), false);
  if (out.status != 0) {
    return std::nullopt;
  }
  return std::move(out.text);
}

// Whether `source` lies in a git work tree. Without git, outside a checkout and inside a
// repository's own folder it does not, silently. When git is there but refuses to read the
// folder (a checkout owned by another user: "detected dubious ownership"; a damaged
// repository), it does not either, and one warning gives git's reason and what the record
// then says.
bool insideWorkTree(const fs::path& source) {
  const Output out = shell(gitCommand(source, "rev-parse --is-inside-work-tree"), true);
  if (out.status == 0) {
    return out.text == "true\n";
  }
  const std::string reason = out.text.substr(0, out.text.find('\n'));
  constexpr char kNoRepository[] = "fatal: not a git repository";
  if (out.status == 127 || reason.empty() || reason.rfind(kNoRepository, 0) == 0) {
    return false;  // no git, or no checkout
  }
  std::fprintf(stderr,
               "warning: git refuses to read %s (%s); the build-provenance record says no version "
               "control: gitCommit %s, dirty true, sha256 of the files on disk\n",
               source.string().c_str(), reason.c_str(), kNoCommit.c_str());
  return false;
}

std::vector<std::string> splitAtNul(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end = text.find('\0'); end != std::string::npos; end = text.find('\0', start)) {
    if (end > start) {
      parts.push_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  if (start < text.size()) {
    parts.push_back(text.substr(start));
  }
  return parts;
}

bool isLowerHex(const std::string& s, size_t digits) {
  return s.size() == digits && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Outside a checkout: every file under the source folder, without hidden entries (names
// beginning with a dot) and without CMake build trees (folders holding CMakeCache.txt).
std::vector<std::string> filesOnDisk(const fs::path& source) {
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    const bool hidden = path.filename().string().rfind('.', 0) == 0;
    if (it->is_directory() && (hidden || fs::exists(path / "CMakeCache.txt"))) {
      it.disable_recursion_pending();
    } else if (!hidden && it->is_regular_file()) {
      files.push_back(path.lexically_relative(source).generic_string());
    }
  }
  return files;
}

// The digest of the files: SHA-256 of one line "<SHA-256 of the file>  <path>\n" per regular
// file, in byte order of the paths (relative to the source folder). This is the listing that
// sha256sum prints for the same files in that order. Paths that are no regular file (a
// tracked file deleted, a submodule) are left out.
std::string digestOf(const fs::path& source, std::vector<std::string> files) {
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  corvane::resources::Sha256 listing;
  for (const std::string& name : files) {
    const fs::path path = source / name;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      throw std::runtime_error("cannot read " + path.string());
    }
    corvane::resources::Sha256 file;
    char buffer[65536];
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
      file.update(buffer, static_cast<size_t>(in.gcount()));
    }
    listing.update(file.hexDigest() + "  " + name + "\n");
  }
  return listing.hexDigest();
}

// In a git checkout: the commit of HEAD; dirty when `git status` lists anything (changed,
// staged, deleted or untracked files that are not ignored) or when there is no commit yet;
// the digest over the files git would take into a commit of the working tree (tracked
// files as they are on disk and untracked files that are not ignored). Outside one: no
// commit, dirty, the digest over filesOnDisk().
SourceState sourceState(const fs::path& source) {
  SourceState state;
  if (!insideWorkTree(source)) {
    state.commit = kNoCommit;
    state.dirty = true;
    state.digest = digestOf(source, filesOnDisk(source));
    return state;
  }
  const std::optional<std::string> listed =
      git(source, "ls-files -z --cached --others --exclude-standard");
  const std::optional<std::string> status =
      git(source, "status --porcelain -z --untracked-files=normal -- .");
  if (!listed || !status) {
    throw std::runtime_error("git cannot list the files of " + source.string());
  }
  const std::optional<std::string> head = git(source, "rev-parse --verify --quiet HEAD^{commit}");
  const std::string commit = head ? head->substr(0, head->find('\n')) : std::string();
  const bool hasCommit = isLowerHex(commit, 40);
  state.commit = hasCommit ? commit : kNoCommit;
  state.dirty = !hasCommit || !status->empty();
  state.digest = digestOf(source, splitAtNul(*listed));
  return state;
}

std::string utcText(std::time_t t) {
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 > 9999) {
    throw std::runtime_error("the build time is out of range");
  }
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// SOURCE_DATE_EPOCH: seconds since 1970-01-01 UTC, decimal digits only.
std::optional<std::time_t> sourceDateEpoch() {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (text == nullptr) {
    return std::nullopt;
  }
  const std::string s = text;
  if (s.empty() || s.size() > 12 ||
      !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw std::runtime_error("SOURCE_DATE_EPOCH is not a number of seconds: '" + s + "'");
  }
  return static_cast<std::time_t>(std::stoll(s));
}

// The release stage in bits 9 and 10 of the packed effect version, by its host name.
std::string stageName(uint32_t packedVersion) {
  static const char* const kStages[] = {"PF_Stage_DEVELOP", "PF_Stage_ALPHA", "PF_Stage_BETA",
                                        "PF_Stage_RELEASE"};
  return kStages[(packedVersion >> 9) & 0x3u];
}

struct Settings {
  std::string minimumMacOS;
  bool publicUI = true;
  std::vector<std::string> architectures;
};

json makeRecord(const Settings& settings, const SourceState& source, const std::string& builtAt) {
  json record = json::object();
  record["schemaVersion"] = kSchemaVersion;
  record["product"] = kACVDisplayName;
  record["version"] = kACVVersionText;
  record["build"] = kACVBuildNumber;
  record["effectVersion"] = kACVPackedVersion;
  record["stage"] = stageName(kACVPackedVersion);
  record["outFlags2"] = kACVOutFlags2;
  record["effectApiVersion"] = kACVEffectApiVersion;
  record["effectApiSubversion"] = kACVEffectApiSubversion;
  record["minimumMacOS"] = settings.minimumMacOS;
  record["configuration"] = {{"architectures", settings.architectures},
                             {"publicUI", settings.publicUI}};
  record["source"] = {
      {"gitCommit", source.commit}, {"dirty", source.dirty}, {"sha256", source.digest}};
  record["builtAt"] = builtAt;
  return record;
}

// The output file: a comment and the record as a raw string literal. nlohmann::json keeps
// object keys in a std::map, so dump() without indent writes them sorted, without blanks.
std::string fileText(const json& record) {
  const std::string text = kPrefix + record.dump();
  for (char c : text) {
    if (c < 0x20 || c > 0x7e) {
      throw std::runtime_error("the record is not plain printable ASCII: " + text);
    }
  }
  if (text.find(kLiteralClose) != std::string::npos) {
    throw std::runtime_error("the record contains the literal's closing mark: " + text);
  }
  return "// The macOS build-provenance record, written by corvane-provenance-gen.\n" +
         std::string(kLiteralOpen) + text + kLiteralClose + "\n";
}

// builtAt of the record in an earlier output file; nothing when there is no readable one.
std::optional<std::string> recordedBuiltAt(const std::string& file) {
  const size_t open = file.find(kLiteralOpen);
  const size_t close = file.rfind(kLiteralClose);
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return std::nullopt;
  }
  const std::string text =
      file.substr(open + sizeof(kLiteralOpen) - 1, close - open - (sizeof(kLiteralOpen) - 1));
  if (text.rfind(kPrefix, 0) != 0) {
    return std::nullopt;
  }
  const json record = json::parse(text.substr(sizeof(kPrefix) - 1), nullptr, false);
  if (!record.is_object() || !record.contains("builtAt") || !record["builtAt"].is_string()) {
    return std::nullopt;
  }
  return record["builtAt"].get<std::string>();
}

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes beside the target and renames, so that an interrupted build leaves no half file.
void writeFile(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      throw std::runtime_error("cannot write " + temporary.string());
    }
  }
  fs::rename(temporary, path);
}

int run(int argc, char** argv) {
  if (argc < 6 || (std::string(argv[4]) != "0" && std::string(argv[4]) != "1")) {
    std::fprintf(stderr,
                 "usage: %s <source folder> <output file> <minimum macOS> <public UI: 0 or 1> "
                 "<architecture>...\n",
                 argv[0]);
    return 2;
  }
  const fs::path source = argv[1];
  const fs::path output = argv[2];
  Settings settings;
  settings.minimumMacOS = argv[3];
  settings.publicUI = std::string(argv[4]) == "1";
  settings.architectures.assign(argv + 5, argv + argc);

  const SourceState state = sourceState(source);
  const std::optional<std::time_t> epoch = sourceDateEpoch();
  const std::string builtAt = utcText(epoch ? *epoch : std::time(nullptr));
  const std::optional<std::string> existing = readFile(output);

  // Without SOURCE_DATE_EPOCH an earlier record stays as it is when only its time differs.
  if (existing && !epoch) {
    const std::optional<std::string> earlier = recordedBuiltAt(*existing);
    if (earlier && fileText(makeRecord(settings, state, *earlier)) == *existing) {
      return 0;
    }
  }
  const std::string text = fileText(makeRecord(settings, state, builtAt));
  if (existing && text == *existing) {
    return 0;
  }
  writeFile(output, text);
  std::printf("build-provenance record: commit %s%s, built %s\n", state.commit.c_str(),
              state.dirty ? " (dirty)" : "", builtAt.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
}
