// The macOS plug-in's build-provenance record, read out of the built file: its section, its
// canonical JSON, and values that agree with what the loaded plug-in and its resource report.
// Then the generator on small temporary source trees: the source state (commit, dirty flag,
// digest), the build time in UTC, and a record that stays while the source state does not
// change.
#include <elf.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ElfFile.h"
#include "ResourceReader.h"
#include "corvane/host/Host.h"
#include "corvane/host/Plugin.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using corvane::test::ElfFile;
using corvane::test::ElfSection;
using nlohmann::json;

// Every record starts with this text; parseRecord and the section test both strip exactly
// kPrefixSize bytes of it before the JSON.
constexpr char kPrefix[] = "ACV_BUILD_PROVENANCE_V1:";
// sizeof counts the terminating NUL of the literal, so one is taken off; the static_assert pins
// the result at the 24 visible characters.
constexpr std::size_t kPrefixSize = sizeof(kPrefix) - 1;
static_assert(kPrefixSize == 24);
constexpr char kSection[] = "__acv_build";

// These are used with std::regex_match, which must match the whole text, so a builtAt with
// trailing characters or a commit of 41 digits fails.
const std::regex kUtcTime("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
const std::regex kCommit("[0-9a-f]{40}");
const std::regex kDigest("[0-9a-f]{64}");

// Seconds since 1970 of a builtAt text; throws when it is not one.
std::time_t utcSeconds(const std::string& text) {
  if (!std::regex_match(text, kUtcTime)) {
    throw std::runtime_error("not a UTC time: " + text);
  }
  std::tm tm{};
  // The regex has already fixed the shape, so the fields are parsed; timegm then reads them as
  // UTC, which keeps the TZ variable set by some tests from moving the result.
  strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return timegm(&tm);
}

// The record's JSON: the text after the prefix up to the first NUL.
json parseRecord(const std::string& text) {
  // With no NUL, find returns npos and substr keeps the whole text, so a record without a
  // terminator still parses.
  const std::string record = text.substr(0, text.find('\0'));
  // rfind from position 0 can only match at the start, so this is a starts-with test.
  if (record.rfind(kPrefix, 0) != 0) {
    throw std::runtime_error("no record prefix: " + record);
  }
  return json::parse(record.substr(kPrefixSize));
}

// The keys of an object, sorted (the order in the text is checked by re-serialising).
std::vector<std::string> keys(const json& object) {
  // nlohmann::json keeps objects in a sorted map, so items() yields keys in byte order whatever
  // their order in the parsed text.
  std::vector<std::string> names;
  for (const auto& item : object.items()) {
    names.push_back(item.key());
  }
  return names;
}

// ---- the record in the built plug-in ----------------------------------------------------

std::string macSection() {
  const ElfFile file(CORVANE_PLUGIN_MACOS);
  const ElfSection* section = file.find(kSection);
  if (section == nullptr) {
    throw std::runtime_error("the macOS plug-in has no section " + std::string(kSection));
  }
  // The returned text holds the section byte for byte, including its terminating NUL, which later
  // tests rely on to find the record's end.
  const std::vector<std::uint8_t> bytes = file.contents(*section);
  return std::string(bytes.begin(), bytes.end());
}

TEST(PluginRecord, IsTheOnlyContentOfAReadOnlyStringSectionAlignedTo16) {
  const ElfFile file(CORVANE_PLUGIN_MACOS);
  const ElfSection* section = file.find(kSection);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->type, static_cast<std::uint32_t>(SHT_PROGBITS));
  // Only these five flags are compared; any other flag bit in the section is ignored.
  constexpr std::uint64_t kChecked =
      SHF_ALLOC | SHF_WRITE | SHF_EXECINSTR | SHF_MERGE | SHF_STRINGS;
  // Allocated, mergeable strings with 1-byte entries, neither writable nor executable.
  EXPECT_EQ(section->flags & kChecked, std::uint64_t{SHF_ALLOC | SHF_MERGE | SHF_STRINGS});
  EXPECT_EQ(section->entrySize, 1u);
  EXPECT_EQ(section->alignment, 16u);
  EXPECT_EQ(section->address % 16, 0u);

  const std::string text = macSection();
  ASSERT_FALSE(text.empty());
  // The first NUL at the last index means the record contains no NUL and nothing follows it in the
  // section.
  EXPECT_EQ(text.find('\0'), text.size() - 1) << "the first NUL must end the record and section";
  EXPECT_EQ(text.substr(0, kPrefixSize), kPrefix);
}

TEST(PluginRecord, IsCompactCanonicalJson) {
  const std::string text = macSection();
  // The length runs from the end of the prefix to the first NUL, so neither the prefix nor the
  // terminator reaches the parser.
  const std::string jsonText = text.substr(kPrefixSize, text.find('\0') - kPrefixSize);
  const json record = json::parse(jsonText);
  ASSERT_TRUE(record.is_object());
  // dump() without indentation writes no whitespace and emits keys in sorted order, so equality
  // proves the stored text was already in that form.
  EXPECT_EQ(record.dump(), jsonText);  // keys sorted by bytes, no whitespace
}

TEST(PluginRecord, HoldsEveryFieldWithItsType) {
  const json r = parseRecord(macSection());
  // keys() returns names sorted by bytes, so this list is in byte order ("effectApiSubversion"
  // comes before "effectApiVersion" because 'S' < 'V') and checks that exactly these keys exist.
  EXPECT_EQ(keys(r), (std::vector<std::string>{
                         "build", "builtAt", "configuration", "effectApiSubversion",
                         "effectApiVersion", "effectVersion", "minimumMacOS", "outFlags2",
                         "product", "schemaVersion", "source", "stage", "version"}));
  for (const char* key : {"build", "effectApiSubversion", "effectApiVersion", "effectVersion",
                          "outFlags2", "schemaVersion"}) {
    // nlohmann parses non-negative integers as unsigned, so a negative or fractional value fails
    // here.
    EXPECT_TRUE(r[key].is_number_unsigned()) << key;
  }
  for (const char* key : {"builtAt", "minimumMacOS", "product", "stage", "version"}) {
    EXPECT_TRUE(r[key].is_string()) << key;
  }
  EXPECT_EQ(r["schemaVersion"], 1);
  EXPECT_EQ(r["minimumMacOS"], "11.0");
  EXPECT_EQ(r["configuration"],
            json::parse(R"({"architectures":["arm64","x86_64"],"publicUI":true})"));

  const std::string builtAt = r["builtAt"];
  ASSERT_TRUE(std::regex_match(builtAt, kUtcTime)) << builtAt;
  const std::time_t t = utcSeconds(builtAt);
  char again[32];
  std::tm tm{};
  // Printing the parsed seconds back catches dates the regex accepts but the calendar does not:
  // timegm carries an impossible day into a later date, and the printed text then differs from
  // builtAt.
  std::strftime(again, sizeof(again), "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&t, &tm));
  EXPECT_EQ(again, builtAt) << "not a valid date and time";

  const json& source = r["source"];
  EXPECT_EQ(keys(source), (std::vector<std::string>{"dirty", "gitCommit", "sha256"}));
  EXPECT_TRUE(source["dirty"].is_boolean());
  EXPECT_TRUE(std::regex_match(source["gitCommit"].get<std::string>(), kCommit));
  EXPECT_TRUE(std::regex_match(source["sha256"].get<std::string>(), kDigest));
}

TEST(PluginRecord, AgreesWithWhatTheLoadedPluginReports) {
  const json r = parseRecord(macSection());
  corvane::host::Plugin plugin(CORVANE_PLUGIN_MACOS);
  corvane::host::Host host(plugin);

  const corvane::host::CommandResult global = host.globalSetup();
  ASSERT_EQ(global.err, PF_Err_NONE);
  // The record must match the version and flags the plug-in itself reports from global setup.
  EXPECT_EQ(r["effectVersion"], global.out.my_version);
  EXPECT_EQ(r["outFlags2"], static_cast<std::uint32_t>(global.out.out_flags2));
  const std::map<int, std::string> stages = {{PF_Stage_DEVELOP, "PF_Stage_DEVELOP"},
                                             {PF_Stage_ALPHA, "PF_Stage_ALPHA"},
                                             {PF_Stage_BETA, "PF_Stage_BETA"},
                                             {PF_Stage_RELEASE, "PF_Stage_RELEASE"}};
  // Bits 9 and 10 of my_version select the stage; stages.at throws for a value missing from the
  // map, failing the test.
  EXPECT_EQ(r["stage"], stages.at(static_cast<int>((global.out.my_version >> 9) & 0x3u)));

  // "<product> v<version> b<build> (" opens the About text and the first group's name.
  const std::string line = r["product"].get<std::string>() + " v" +
                           r["version"].get<std::string>() + " b" +
                           std::to_string(r["build"].get<int>()) + " (";
  const corvane::host::CommandResult about = host.about();
  ASSERT_EQ(about.err, PF_Err_NONE);
  // rfind(line, 0) == 0 means the message starts with line.
  EXPECT_EQ(std::string(about.out.return_msg).rfind(line, 0), 0u) << about.out.return_msg;
  ASSERT_EQ(host.paramsSetup().err, PF_Err_NONE);
  // The first declared parameter's name must start with the same text.
  EXPECT_EQ(std::string(host.declaredParam(1).name).rfind(line, 0), 0u)
      << host.declaredParam(1).name;
}

TEST(PluginRecord, AgreesWithTheMacResource) {
  using corvane::test::Order;
  const json r = parseRecord(macSection());
  const corvane::test::ResourceFile file = corvane::test::parseResourceFile(
      corvane::test::readFile(std::string(CORVANE_BINARY_DIR) + "/resources/AECorvane.rsrc"));
  ASSERT_EQ(file.resources.size(), 1u);
  const corvane::test::PiplList list =
      corvane::test::parsePipl(file.resources[0].data, Order::kBig, 0);
  std::map<std::string, corvane::test::Bytes> properties;
  for (const corvane::test::PiplProperty& p : list.properties) {
    // Properties are keyed by their four-character key; if a key appears twice, the later one
    // wins.
    properties[p.key] = p.data;
  }
  const auto number = [&](const std::string& key, std::size_t at, int n) {
    // Reads n bytes starting at offset at of the property, big-endian; properties.at throws when
    // the resource lacks the key.
    return corvane::test::Reader(properties.at(key), Order::kBig, at).read(n);
  };
  // eSVR holds two 16-bit values: the API version in bytes 0 to 1 and the subversion in bytes 2 to
  // 3.
  EXPECT_EQ(r["effectApiVersion"], number("eSVR", 0, 2));
  EXPECT_EQ(r["effectApiSubversion"], number("eSVR", 2, 2));
  EXPECT_EQ(r["effectVersion"], number("eVER", 0, 4));
  EXPECT_EQ(r["outFlags2"], number("eGL2", 0, 4));
  const corvane::test::Bytes& name = properties.at("name");  // counted string
  ASSERT_FALSE(name.empty());
  // The first byte is the length of the string that follows, so {3,'A','B','C'} gives "ABC" and
  // needs at least 4 bytes.
  ASSERT_GE(name.size(), 1u + name[0]);
  EXPECT_EQ(r["product"], std::string(name.begin() + 1, name.begin() + 1 + name[0]));

  // One code property per architecture of the bundle.
  const std::map<std::string, std::string> codeProperty = {{"ma64", "arm64"}, {"mi64", "x86_64"}};
  std::set<std::string> inResource;
  for (const auto& [key, architecture] : codeProperty) {
    if (properties.count(key) != 0) {
      inResource.insert(architecture);
    }
  }
  const std::vector<std::string> recorded = r["configuration"]["architectures"];
  // Compared as sets, so the order and any duplicates in the recorded list do not matter here.
  EXPECT_EQ(std::set<std::string>(recorded.begin(), recorded.end()), inResource);
}

TEST(WindowsPlugin, CarriesNoProvenanceRecord) {
  const ElfFile file(CORVANE_PLUGIN_WINDOWS);
  EXPECT_EQ(file.find(kSection), nullptr);
  const std::string bytes(file.bytes().begin(), file.bytes().end());
  // Besides the missing section, the prefix must not occur anywhere in the Windows file's bytes.
  EXPECT_EQ(bytes.find(kPrefix), std::string::npos);
}

// ---- the generator --------------------------------------------------------------------------

// Environment changes for a child: a value sets the variable, nullopt removes it.
using Env = std::map<std::string, std::optional<std::string>>;

struct Result {
  // Stays -1 when the child did not exit normally, for example when it was ended by a signal.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs argv[0] (found on PATH) with the test's environment changed by `env` and returns its
// exit status, standard output and error output.
Result run(const std::vector<std::string>& argv, const Env& env = {}) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // An entry's name is the text before '='; any variable that env sets or removes is dropped
    // from the inherited copy.
    if (env.count(entry.substr(0, entry.find('='))) == 0) {
      entries.push_back(entry);
    }
  }
  for (const auto& [name, value] : env) {
    // A nullopt value adds nothing, so the variable is simply absent in the child.
    if (value) {
      entries.push_back(name + "=" + *value);
    }
  }
  std::vector<char*> envp;
  // The pointers stay valid because entries is not changed again before the spawn.
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The copy is needed because posix_spawnp takes non-const char pointers.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // The error output goes to a file, read once the child has ended.
  std::string errors = (fs::temp_directory_path() / "corvane-provenance-err-XXXXXX").string();
  // mkstemp replaces the XXXXXX in place and opens the file, so errors then holds the real name.
  const int errorsFd = mkstemp(errors.data());
  if (errorsFd < 0) {
    throw std::runtime_error("mkstemp failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Actions run in order: both duplications happen before the closes below, so the child keeps
  // only its standard output and error.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errorsFd, STDERR_FILENO);
  // The child must not keep the pipe's other ends open.
  posix_spawn_file_actions_addclose(&actions, errorsFd);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end, or the read loop below would never see end of file.
  close(fds[1]);
  close(errorsFd);
  Result result;
  char buffer[4096];
  ssize_t n = 0;
  // Reads until end of file or an error. If the spawn failed, no writer is left, so the loop ends
  // at once.
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) {
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  // Standard error goes to a file rather than a second pipe. That way a child writing a lot of
  // error output cannot block while the parent is still draining standard output.
  if (spawned == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(errors, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    result.err = text.str();
  }
  // The temporary file is removed before a failed spawn is reported.
  fs::remove(errors);
  if (spawned != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  return result;
}

// The children's environment: git without the user's or the system's configuration and never
// looking above `ceiling`, no fixed build time.
Env childEnv(const fs::path& ceiling) {
  // An inherited GIT_DIR, GIT_WORK_TREE or GIT_INDEX_FILE would point git at another repository.
  // The ceiling stops git from finding a repository that encloses the temporary folder. Without
  // SOURCE_DATE_EPOCH, builtAt is the current time unless a test sets it.
  return {{"GIT_CONFIG_NOSYSTEM", "1"},
          {"GIT_CONFIG_GLOBAL", "/dev/null"},
          {"GIT_CEILING_DIRECTORIES", ceiling.string()},
          {"GIT_DIR", std::nullopt},
          {"GIT_WORK_TREE", std::nullopt},
          {"GIT_INDEX_FILE", std::nullopt},
          {"SOURCE_DATE_EPOCH", std::nullopt}};
}

void writeFile(const fs::path& path, const std::string& bytes) {
  // Missing parent folders are created, and an existing file is overwritten.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `n` bytes of every value, the same for the same seed.
std::string someBytes(std::size_t n, unsigned seed) {
  std::string bytes;
  // The seed is scrambled first, so neighbouring seeds give unrelated sequences.
  unsigned x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Each byte is bits 23 to 30 of the new state.
    bytes.push_back(static_cast<char>(x >> 23));
  }
  return bytes;
}

// A source tree in a temporary folder: files of sizes around SHA-256's 64-byte blocks and
// beyond the generator's read buffer, and paths whose byte order is neither the
// case-insensitive order ("B.txt", "a.txt") nor the order by path components ("dir-x",
// "dir/y").
class SourceTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvane-provenance-XXXXXX").string();
    // mkdtemp rewrites the pattern in place, so pattern becomes the new folder's path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    source_ = root_ / "src";
    output_ = root_ / "ACVBuildProvenance.inc";
    // Sizes around 55/56 and 119/120 straddle the points where SHA-256 padding needs an extra
    // 64-byte block, and 0 gives an empty file.
    const std::size_t sizes[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, 70000};
    // Each file gets its own seed, so no two files share content.
    unsigned seed = 1;
    for (std::size_t size : sizes) {
      writeFile(source_ / "data" / ("size-" + std::to_string(size)), someBytes(size, seed++));
    }
    for (const char* name : {"B.txt", "a.txt", "dir-x", "dir/y", "dir/z/deep.txt"}) {
      writeFile(source_ / name, std::string(name) + "\n");
    }
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing in teardown.
    fs::remove_all(root_, ec);
  }

  void git(std::vector<std::string> args) const {
    // The first argument is taken before the options are put in front of it; it names the failing
    // subcommand in the error.
    const std::string command = args.at(0);
    // The -c options supply what init and commit need, because childEnv points the global
    // configuration at /dev/null.
    args.insert(args.begin(), {"git", "-C", source_.string(), "-c", "init.defaultBranch=main", "-c",
                               "user.name=Corvane Test", "-c", "user.email=test@example.invalid",
                               "-c", "commit.gpgsign=false"});
    const Result r = run(args, childEnv(root_));
    if (r.status != 0) {
      throw std::runtime_error("git " + command + " failed");
    }
  }
  std::string gitHead() const {
    Result r = run({"git", "-C", source_.string(), "rev-parse", "HEAD"}, childEnv(root_));
    // Keeps the first line only; a failed rev-parse gives an empty string.
    return r.out.substr(0, r.out.find('\n'));
  }
  void commitAll() const {
    // The .gitignore is written before init, so it is committed with the tree, and anything under
    // ignored/ stays out of git's listings.
    writeFile(source_ / ".gitignore", "ignored/\n");
    git({"init", "-q"});
    git({"add", "-A"});
    git({"commit", "-q", "-m", "files"});
  }

  // The digest as documented, by the shell: sha256sum's listing of the files git would
  // commit (regular files only), sorted by bytes, hashed once more.
  std::string shellDigestOfCheckout() const {
    // --cached still lists a deleted tracked file, and [ -f ] drops it; sort -u removes paths
    // listed twice. sha256sum prints one "digest  path" line per file, and that listing is hashed
    // again.
    return shell(
        "cd \"$1\" && git ls-files -z --cached --others --exclude-standard | LC_ALL=C sort -z -u |"
        " while IFS= read -r -d '' f; do [ -f \"$f\" ] && sha256sum \"$f\"; done | sha256sum");
  }
  // Outside a checkout: every file that is not hidden.
  std::string shellDigestOfFolder() const {
    // The path filter drops anything with a component starting with '.', and sed strips "./" so
    // paths look like git's.
    return shell(
        "cd \"$1\" && find . -type f ! -path '*/.*' -print0 | sed -z 's|^\\./||' |"
        " LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum");
  }
  std::string shell(const std::string& script) const {
    // After "bash -c script", the next "bash" becomes $0 and the source folder becomes $1.
    const Result r = run({"bash", "-c", script, "bash", source_.string()}, childEnv(root_));
    // sha256sum's output begins with the 64 hex digits, so they are cut off the front.
    if (r.status != 0 || r.out.size() < 64) {
      throw std::runtime_error("shell digest failed");
    }
    return r.out.substr(0, 64);
  }

  // Runs the generator on the tree: its exit status and output.
  Result generateResult(const Env& env = {}, const std::vector<std::string>& settings = {
                                                 "11.0", "1", "arm64", "x86_64"}) {
    Env all = childEnv(root_);
    // Test-specific entries replace childEnv's, including nullopt to remove a variable.
    for (const auto& [name, value] : env) all[name] = value;
    std::vector<std::string> args = {CORVANE_PROVENANCE_GEN, source_.string(), output_.string()};
    args.insert(args.end(), settings.begin(), settings.end());
    return run(args, all);
  }
  // Its exit status alone.
  int generate(const Env& env = {},
               const std::vector<std::string>& settings = {"11.0", "1", "arm64", "x86_64"}) {
    return generateResult(env, settings).status;
  }
  // The record of the output file (a raw string literal).
  json record() const {
    const std::string file = readText(output_);
    // The record is a raw string literal with delimiter acv; the 6 skipped below is the length of
    // R"acv(.
    const std::size_t open = file.find("R\"acv(");
    const std::size_t close = file.rfind(")acv\"");
    if (open == std::string::npos || close == std::string::npos) {
      throw std::runtime_error("no record literal in " + file);
    }
    const std::string text = file.substr(open + 6, close - open - 6);
    const json r = parseRecord(text);
    // The literal must be exactly the prefix and compact sorted JSON, with no NUL or other
    // trailing text.
    if (kPrefix + r.dump() != text) {
      throw std::runtime_error("not canonical: " + text);
    }
    return r;
  }
  json generated(const Env& env = {}) {
    if (generate(env) != 0) {
      throw std::runtime_error("the generator failed");
    }
    return record();
  }

  fs::path root_;
  fs::path source_;
  fs::path output_;
};

// ---- source state in a git checkout --------------------------------------------------------

struct Change {
  const char* name;
  // Changes the committed tree; dirty and digestChanges are what the second generation must then
  // report.
  void (*apply)(const fs::path& source);
  bool dirty;
  bool digestChanges;
};
// gtest uses this to print a parameter by its name.
void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

const Change kChanges[] = {
    {"ModifiedFile", [](const fs::path& s) { writeFile(s / "a.txt", "changed\n"); }, true, true},
    {"UntrackedFile", [](const fs::path& s) { writeFile(s / "new.txt", "new\n"); }, true, true},
    {"DeletedFile", [](const fs::path& s) { fs::remove(s / "dir" / "y"); }, true, true},
    {"IgnoredFile", [](const fs::path& s) { writeFile(s / "ignored" / "out.bin", "x"); }, false,
     false},
    {"SameContentWrittenAgain",
     [](const fs::path& s) {
       const std::string bytes = readText(s / "data" / "size-1000");
       fs::remove(s / "data" / "size-1000");
       writeFile(s / "data" / "size-1000", bytes);
     },
     false, false},
};

class CheckoutState : public SourceTree, public ::testing::WithParamInterface<Change> {};

TEST_P(CheckoutState, CleanThenChanged) {
  commitAll();
  // Right after commitAll the checkout matches HEAD, including the committed .gitignore.
  const json clean = generated()["source"];
  EXPECT_EQ(clean["dirty"], false);
  EXPECT_EQ(clean["gitCommit"], gitHead());
  EXPECT_EQ(clean["sha256"], shellDigestOfCheckout());

  GetParam().apply(source_);
  const json changed = generated()["source"];
  EXPECT_EQ(changed["dirty"], GetParam().dirty);
  EXPECT_EQ(changed["gitCommit"], gitHead());
  EXPECT_EQ(changed["sha256"], shellDigestOfCheckout());
  // The digest must move exactly when the change is expected to move it.
  EXPECT_EQ(changed["sha256"] != clean["sha256"], GetParam().digestChanges);
}

std::string changeName(const ::testing::TestParamInfo<Change>& param) { return param.param.name; }

// changeName names each instantiation after its Change.
INSTANTIATE_TEST_SUITE_P(Changes, CheckoutState, ::testing::ValuesIn(kChanges), changeName);

TEST_F(SourceTree, OutsideACheckoutNoCommitDirtyAndTheDigestOfTheVisibleFiles) {
  // The expected digest is taken before the hidden entries and the build tree exist, so equality
  // below shows the generator skipped them.
  const std::string expected = shellDigestOfFolder();
  // Neither hidden entries nor a CMake build tree count.
  writeFile(source_ / ".hidden" / "file", "h");
  writeFile(source_ / ".env", "e");
  writeFile(source_ / "build" / "CMakeCache.txt", "c");
  writeFile(source_ / "build" / "output.o", "o");

  const json source = generated()["source"];
  // Without a checkout the commit is forty zeros and the state counts as dirty.
  EXPECT_EQ(source["gitCommit"], std::string(40, '0'));
  EXPECT_EQ(source["dirty"], true);
  EXPECT_EQ(source["sha256"], expected);

  writeFile(source_ / "a.txt", "changed\n");
  // Any content change among the visible files must move the digest.
  EXPECT_NE(generated()["source"]["sha256"], expected);
}

// ---- git that refuses to read the folder ----------------------------------------------------

struct Refusal {
  const char* name;
  Env env;                                 // for the generator
  void (*damage)(const fs::path& source);  // what happens to the checkout, if anything
  const char* reason;                      // git's words
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

const Refusal kRefusals[] = {
    // git's own test switch: the checkout counts as another user's
    {"OwnedByAnotherUser",
     {{"GIT_TEST_ASSUME_DIFFERENT_OWNER", "1"}},
     nullptr,
     "fatal: detected dubious ownership in repository at '"},
    {"DamagedRepository",
     {},
     [](const fs::path& s) { writeFile(s / ".git" / "config", "[core\n"); },
     "fatal: bad config line 1 in file .git/config"},
};

class GitRefusal : public SourceTree, public ::testing::WithParamInterface<Refusal> {};

TEST_P(GitRefusal, OneWarningWithGitsReasonAndWhatTheRecordSays) {
  commitAll();
  // The digest is taken before any damage. Because .git is hidden it is excluded, so damage inside
  // .git leaves this value unchanged.
  const std::string onDisk = shellDigestOfFolder();
  if (GetParam().damage != nullptr) {
    GetParam().damage(source_);
  }
  const Result r = generateResult(GetParam().env);
  ASSERT_EQ(r.status, 0) << r.err;
  // Exactly one newline means the generator printed a single warning line.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // The line must start with the folder and git's own reason.
  EXPECT_EQ(
      r.err.rfind("warning: git refuses to read " + source_.string() + " (" + GetParam().reason, 0),
      0u)
      << r.err;
  EXPECT_NE(r.err.find("no version control: gitCommit " + std::string(40, '0') + ", dirty true"),
            std::string::npos)
      << r.err;

  // A refusal is handled like a folder without version control.
  const json source = record()["source"];
  EXPECT_EQ(source["gitCommit"], std::string(40, '0'));
  EXPECT_EQ(source["dirty"], true);
  EXPECT_EQ(source["sha256"], onDisk);
}

std::string refusalName(const ::testing::TestParamInfo<Refusal>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Refusals, GitRefusal, ::testing::ValuesIn(kRefusals), refusalName);

TEST_F(SourceTree, NoWarningWithoutGitOutsideACheckoutOrInAReadableOne) {
  // The child's PATH holds no git, and the generator must still succeed silently.
  const Result noGit = generateResult({{"PATH", "/nonexistent"}});
  EXPECT_EQ(noGit.status, 0);
  EXPECT_EQ(noGit.err, "");
  // The record from that run has no commit.
  EXPECT_EQ(record()["source"]["gitCommit"], std::string(40, '0'));
  // Without PATH changes but with no repository yet, the run must also print nothing.
  const Result noCheckout = generateResult();
  EXPECT_EQ(noCheckout.status, 0);
  EXPECT_EQ(noCheckout.err, "");
  commitAll();
  const Result checkout = generateResult();
  EXPECT_EQ(checkout.status, 0);
  EXPECT_EQ(checkout.err, "");
  EXPECT_EQ(record()["source"]["gitCommit"], gitHead());
}

// ---- time and settings ---------------------------------------------------------------------

// POSIX zone rules, so that no time-zone database is needed.
const char* const kZones[] = {"UTC0", "PST8PDT", "<+0545>-5:45", "<+14>-14", "<-12>12"};

TEST_F(SourceTree, BuiltAtIsUtcWhateverTheTimeZone) {
  for (const char* zone : kZones) {
    SCOPED_TRACE(zone);
    // Removing the output keeps a record from the previous zone from being left in place.
    fs::remove(output_);
    // builtAt has one-second resolution, so it must fall within the seconds read before and after
    // the run.
    const std::time_t before = std::time(nullptr);
    const std::string builtAt = generated({{"TZ", zone}})["builtAt"];
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(std::regex_match(builtAt, kUtcTime)) << builtAt;
    EXPECT_GE(utcSeconds(builtAt), before);
    EXPECT_LE(utcSeconds(builtAt), after);
  }
}

TEST_F(SourceTree, BuiltAtIsSourceDateEpochWhenSet) {
  const std::time_t leapDay = 951782400;  // 2000-02-29 00:00:00 UTC
  // 0 is the first second, and leapDay + 86399 is 23:59:59 on the leap day, the last second before
  // 1 March.
  for (std::time_t epoch : {std::time_t{0}, leapDay, leapDay + 86399}) {
    for (const char* zone : kZones) {
      SCOPED_TRACE(std::string(zone) + " at " + std::to_string(epoch));
      const std::string builtAt =
          generated({{"TZ", zone}, {"SOURCE_DATE_EPOCH", std::to_string(epoch)}})["builtAt"];
      EXPECT_EQ(utcSeconds(builtAt), epoch) << builtAt;
    }
  }
}

TEST_F(SourceTree, RefusesAMalformedSourceDateEpoch) {
  // An empty value, a trailing letter, a sign, a fraction and a leading space must each make the
  // generator fail without writing any output.
  for (const char* value : {"", "12a", "-5", "1.5", " 7"}) {
    SCOPED_TRACE(std::string("'") + value + "'");
    EXPECT_NE(generate({{"SOURCE_DATE_EPOCH", value}}), 0);
    EXPECT_FALSE(fs::exists(output_));
  }
}

TEST_F(SourceTree, KeepsTheRecordUntilTheSourceStateChanges) {
  commitAll();
  // 1000000000 seconds is 2001-09-09T01:46:40Z, so the fixed time is used.
  ASSERT_EQ(generated({{"SOURCE_DATE_EPOCH", "1000000000"}})["builtAt"], "2001-09-09T01:46:40Z");
  const std::string first = readText(output_);
  // The file is back-dated one hour, so any rewrite, even with identical bytes, would show in its
  // time.
  const auto stamp = fs::last_write_time(output_) - std::chrono::hours(1);
  fs::last_write_time(output_, stamp);

  // Later builds without a fixed time: the same state leaves the file alone.
  ASSERT_EQ(generate(), 0);
  EXPECT_EQ(readText(output_), first);
  EXPECT_EQ(fs::last_write_time(output_), stamp);

  writeFile(source_ / "a.txt", "changed\n");
  // Once the state changes, a new record with the current time is written.
  const std::time_t before = std::time(nullptr);
  const json changed = generated();
  EXPECT_EQ(changed["source"]["dirty"], true);
  EXPECT_GE(utcSeconds(changed["builtAt"]), before);
}

TEST_F(SourceTree, RecordsTheTargetSettingsAsGiven) {
  // The architectures are given in the reverse of the default order, and "0" turns publicUI off.
  ASSERT_EQ(generate({}, {"10.15", "0", "x86_64", "arm64"}), 0);
  const json r = record();
  EXPECT_EQ(r["minimumMacOS"], "10.15");
  EXPECT_EQ(r["configuration"]["publicUI"], false);
  // The array keeps the order given; it is not sorted.
  EXPECT_EQ(r["configuration"]["architectures"], json::parse(R"(["x86_64","arm64"])"));
}

}  // namespace
