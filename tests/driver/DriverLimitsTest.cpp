// corvane-render under hostile input and long runs: memory that stays flat, sizes refused
// before anything is allocated, interrupts that leave no temporary files, outputs that keep
// their mode and links.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "PendingFile.h"
#include "RenderLoop.h"
#include "RunLimits.h"
#include "TestFiles.h"

namespace corvane::driver {
namespace {

using test::ChildOptions;
using test::ChildResult;
using test::runChild;
using test::ScratchDir;

// The sanitizer build holds freed blocks back for a while; without that hold-back, memory
// is reused as in a normal build and the peak shows what the run keeps.
ChildOptions withoutQuarantine() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  ChildOptions options;
  options.env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                        ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
  return options;
}

TEST(DriverLimits, MemoryStaysFlatOverALongSequence) {
  ScratchDir dir;
  long peak[2] = {0, 0};
  const char* ranges[2] = {"0-199", "0-3999"};
  for (int i = 0; i < 2; ++i) {
    const ChildResult run = runChild(
        {"--size", "1x1", "--frames", ranges[i], "-o", dir.file("f-#.png")}, withoutQuarantine());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    peak[i] = run.maxRssKb;
  }
  // 3800 more frames may not cost more than a few pages (no record per frame survives it).
  EXPECT_LT(peak[1] - peak[0], 8 * 1024) << peak[0] << " KB then " << peak[1] << " KB";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

void appendChunk(std::string& png, const char* type, const std::string& data) {
  const auto be32 = [&png](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      png += static_cast<char>((v >> shift) & 0xFF);
    }
  };
  be32(static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  png += body;
  be32(static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A few hundred bytes that declare a grey PNG of `side` x `side` pixels: the header and the
// start of its data, enough for a reader to see the size.
std::string declaredPng(std::uint32_t side) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  for (int i = 0; i < 2; ++i) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      header += static_cast<char>((side >> shift) & 0xFF);
    }
  }
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, not interlaced
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", std::string("\x78\x9c\x01\x00", 4));
  appendChunk(png, "IEND", "");
  return png;
}

// Input that must be refused before anything large is read, decoded or allocated.
TEST(DriverLimits, HostileInputIsRefusedWithTheSizeAndTheNeed) {
  ScratchDir dir;
  const std::string out = dir.file("x.png");
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string bomb = dir.file("bomb.png");
  test::writeText(bomb, declaredPng(30000));
  const std::string bigScene = dir.file("big.json");
  test::writeText(bigScene, "{" + std::string(1 << 20, ' ') + "}");
  const std::string longPattern = dir.file("f" + std::string(100000, '#') + ".png");
  struct Case {
    std::vector<std::string> args;
    std::string message;
    int exitCode = 1;  // 2 for a bad command line
  };
  const Case cases[] = {
      {{"--size", "30000x30000", "--depth", "32", "--max-memory", "20G", "-o", dir.file("x.exr")},
       "30000x30000 at 32 bits needs 28.9 GB, more than the 20.0 GB allowed by --max-memory"},
      {{"--size", "30000x30000", "--downsample", "3", "--max-memory", "500M", "-o", out},
       "10000x10000 at 8 bits (30000x30000 at 1/3) needs 816.8 MB, more than the 500.0 MB"},
      {{"--input-alpha", bomb, "--size", "64x64", "--max-memory", "2G", "-o", out},
       "64x64 at 8 bits with the 30000x30000 input alpha '" + bomb + "' needs 8.1 GB"},
      {{"--input-alpha", bomb, "--depth", "32", "--max-memory", "2G", "-o", dir.file("x.exr")},
       "with the 30000x30000 input alpha '" + bomb + "' needs 19.0 GB"},
      {{"--scene", "/dev/zero", "-o", out}, "scene file '/dev/zero': not a regular file"},
      {{"--scene", fifo, "-o", out}, "scene file '" + fifo + "': not a regular file"},
      {{"--input-alpha", fifo, "-o", out}, "image '" + fifo + "': not a regular file"},
      {{"--scene", bigScene, "-o", out}, "is larger than 1.0 MB"},
      {{"--frames", "0-999999", "-o", longPattern}, "the output name is 100", 2},
      {{"--size", "8x8", "-o", dir.file(std::string(256, 'n') + ".png")},
       "a file or folder name has at most 255",
       2},
  };
  // On one processor: OpenEXR's share of the need grows with the threads of its pool.
  ChildOptions oneProcessor;
  oneProcessor.cpus = 1;
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a.substr(0, 80) + " ";
    const ChildResult run = runChild(c.args, oneProcessor);
    EXPECT_EQ(run.exitCode, c.exitCode) << shown << "\n" << run.output;
    EXPECT_TRUE(contains(run.output, c.message)) << shown << "\n" << run.output;
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"big.json", "bomb.png", "pipe"}));
}

TEST(DriverLimits, AmountsOfMemoryReadAndShowInDecimalUnits) {
  const std::pair<const char*, std::uint64_t> sizes[] = {
      {"512", 512},        {"4G", 4000000000}, {"1.5gb", 1500000000},
      {"250M", 250000000}, {"2k", 2000},       {"1T", 1000000000000},
  };
  for (const auto& [text, bytes] : sizes) {
    EXPECT_EQ(parseByteSize(text), bytes) << text;
  }
  for (const char* bad : {"", "G", "-1G", "1.2.3", "4Q", "0", "0.0001"}) {
    EXPECT_THROW(parseByteSize(bad), std::invalid_argument) << '"' << bad << '"';
  }
  EXPECT_EQ(formatBytes(999), "999 B");
  EXPECT_EQ(formatBytes(28800000000), "28.8 GB");
  EXPECT_EQ(formatBytes(1048576), "1.0 MB");
}

// Frames in flight at once: as many as asked for, as far as the memory holds them, never none.
TEST(DriverLimits, FramesInFlightFitTheMemory) {
  struct Case {
    std::uint64_t shared, perFrame, budget;
    unsigned jobs, expected;
  };
  const Case cases[] = {
      {100, 10, 1000, 8, 8}, {100, 10, 135, 8, 3}, {100, 10, 110, 8, 1},
      {100, 10, 50, 8, 1},   {0, 10, 1000, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(framesInFlight(RunMemory{c.shared, c.perFrame}, c.budget, c.jobs), c.expected)
        << c.budget << " " << c.jobs;
  }
}

// Temporary names fit in a folder entry with the longest output names allowed.
TEST(DriverLimits, TemporaryNamesStayWithinTheNameLimit) {
  for (const std::size_t length : {1u, 200u, 233u, 234u, 244u, 255u}) {
    const std::string name(length, 'a');
    const std::string temp = PendingFile::temporaryName(name, 4194303, 0xFFFFFFFF);
    EXPECT_LE(temp.size(), kMaxNameBytes) << length;
    EXPECT_EQ(temp.rfind(".a", 0), 0u) << temp;
    EXPECT_EQ(temp.substr(temp.size() - 4), ".tmp");
  }
  // A name cut short is never cut inside a UTF-8 sequence.
  const std::string accented = std::string(231, 'a') + "\xc3\xa9\xc3\xa9";
  const std::string temp = PendingFile::temporaryName(accented, 4194303, 1);
  EXPECT_EQ(temp.substr(0, 234), "." + std::string(231, 'a') + "\xc3\xa9");
  EXPECT_NE(static_cast<unsigned char>(temp[234]) & 0xC0, 0x80);
}

// SIGINT and SIGTERM in the middle of a sequence: the frame being written leaves no
// temporary file, the finished frames are whole, an older file of a later frame is intact,
// and the exit status is 128 + the signal.
TEST(DriverLimits, AnInterruptRemovesPendingFilesAndExitsWith128PlusTheSignal) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    ScratchDir dir;
    // Far more frames than can finish before the signal arrives.
    test::writeText(dir.file("s-199.png"), "older");
    ChildOptions options;
    options.whileRunning = [&](pid_t pid) { test::signalWhileWriting(dir, pid, signal); };
    const ChildResult run = runChild(
        {"--size", "1920x1080", "--depth", "16", "--frames", "0-199", "-o", dir.file("s-###.png")},
        options);
    EXPECT_EQ(run.exitCode, 128 + signal) << run.output;
    const std::vector<std::string> names = dir.entries();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(test::readText(dir.file("s-199.png")), "older");
    for (const std::string& name : names) {
      EXPECT_FALSE(contains(name, ".tmp")) << name;
      if (name != "s-199.png") {
        const test::PngContent png = test::readPngFile(dir.file(name));
        EXPECT_EQ(png.height, 1080u) << name;
      }
    }
  }
}

// A write that fails (here at a file size limit, as on a full disk) names the output and the
// system's reason, and leaves nothing behind.
TEST(DriverLimits, AFailedWriteNamesTheOutputAndTheReason) {
  ScratchDir dir;
  for (const char* file : {"full.png", "full.exr"}) {
    ChildOptions options;
    options.fileSizeLimit = 4096;
    const std::string target = dir.file(file);
    std::vector<std::string> args = {"--size", "300x200", "-o", target};
    if (contains(file, ".exr")) {
      args.insert(args.end(), {"--depth", "32"});
    }
    const ChildResult run = runChild(args, options);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "cannot write '" + target + "': File too large"))
        << run.output;
    EXPECT_TRUE(dir.entries().empty());
  }
}

// Text for standard output that cannot be written fails the run.
TEST(DriverLimits, AFullStandardOutputIsAnError) {
  for (const char* option : {"--params", "--about"}) {
    ChildOptions options;
    options.stdoutPath = "/dev/full";
    const ChildResult run = runChild({option}, options);
    EXPECT_EQ(run.exitCode, 1) << option;
    EXPECT_TRUE(contains(run.output, "No space left on device")) << run.output;
  }
}

// Every signal that ends a process when a user or the system sends it removes the pending
// temporary files and exits with 128 + its number: the fault signals too, when another process
// sends them.
TEST(DriverLimits, EveryTerminatingSignalRemovesPendingFiles) {
  for (const int signal :
       {SIGHUP,  SIGQUIT, SIGPIPE, SIGALRM,   SIGUSR1,  SIGUSR2,      SIGXCPU,  SIGVTALRM,
        SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMIN + 7, SIGRTMAX, SIGABRT,
        SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,    SIGTRAP,  SIGSYS}) {
    SCOPED_TRACE(signal);
    ScratchDir dir;
    ChildOptions options;
    options.whileRunning = [&](pid_t pid) { test::signalWhileWriting(dir, pid, signal); };
    const ChildResult run =
        runChild({"--size", "640x360", "--frames", "0-999", "-o", dir.file("s-###.png")}, options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 128 + signal) << run.output;
    for (const std::string& name : dir.entries()) {
      EXPECT_FALSE(contains(name, ".tmp")) << name;
    }
  }
}

// A reader of the progress that goes away (`2>&1 | head -c 100`) ends the run as SIGPIPE
// does: no temporary file stays, the frames in place are whole, the exit status is 141. (In a
// pipe the progress comes once a second: the reader here goes at once, so that the first line
// meets the closed pipe.)
TEST(DriverLimits, AClosedProgressPipeEndsTheRunCleanly) {
  ScratchDir dir;
  ChildOptions options;
  options.readOutputThenClose = 0;
  const ChildResult run = runChild(
      {"--jobs", "4", "--size", "640x360", "--frames", "0-999", "-o", dir.file("f-####.png")},
      options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitCode, 141) << run.output;
  const std::vector<std::string> names = dir.entries();
  EXPECT_LT(names.size(), 1000u);
  for (const std::string& name : names) {
    ASSERT_FALSE(contains(name, ".tmp")) << name;
    EXPECT_EQ(test::readPngFile(dir.file(name)).height, 360u) << name;
  }
}

// The frames in flight are as many as the descriptor limit holds: with 128 descriptors,
// --jobs 300 renders the sequence with fewer frames at once.
TEST(DriverLimits, TheDescriptorLimitBoundsTheFramesInFlight) {
  ScratchDir dir;
  ChildOptions options;
  options.descriptorLimit = 128;
  const ChildResult run =
      runChild({"--jobs", "300", "--frames", "0-999", "--size", "2x2", "-o", dir.file("f-###.png")},
               options);
  EXPECT_EQ(run.exitCode, 0) << run.output.substr(run.output.size() -
                                                  std::min<std::size_t>(run.output.size(), 300));
  EXPECT_EQ(dir.entries().size(), 1000u);

  const std::uint64_t reserved = kReservedDescriptors;
  const std::pair<std::uint64_t, unsigned> cases[] = {
      {reserved + 300, 300}, {reserved + 50, 50}, {reserved + 1, 1}, {reserved, 1}, {0, 1}};
  for (const auto& [available, frames] : cases) {
    EXPECT_EQ(framesForDescriptors(available, 300), frames) << available;
  }
  EXPECT_EQ(framesForDescriptors(1000000, 8), 8u);
}

// A hard-linked output replaced on a nearly full disk: with room for the new image, its name
// gets the new image and the other name keeps the old one; without room, the run fails naming
// the output and the reason, and both names keep the old image.
TEST(DriverLimits, AHardLinkedOutputOnAFullDiskIsReplacedWholeOrNotAtAll) {
  test::SmallDisk disk(4 << 20);
  if (!disk.mounted()) {
    GTEST_SKIP() << "no small filesystem for a full disk here: " << disk.whyNot();
  }
  const std::string target = disk.file("hl.png");
  const std::string link = disk.file("hl-link.png");
  // The new image, rendered elsewhere.
  ScratchDir elsewhere;
  const std::vector<std::string> frame = {"--size", "640x360"};
  std::vector<std::string> args = frame;
  args.insert(args.end(), {"-o", elsewhere.file("new.png")});
  ASSERT_EQ(runChild(args).exitCode, 0);
  const std::string fresh = test::readText(elsewhere.file("new.png"));
  args = frame;
  args.insert(args.end(), {"-o", target});

  for (const bool fits : {false, true}) {
    SCOPED_TRACE(fits ? "room for the new image" : "no room for it");
    disk.removeAll();
    ASSERT_EQ(runChild({"--size", "64x36", "-o", target}).exitCode, 0);
    ASSERT_EQ(::link(target.c_str(), link.c_str()), 0);
    const std::string old = test::readText(target);
    disk.fillLeaving(fits ? fresh.size() + (64 << 10) : fresh.size() / 2);

    const ChildResult run = runChild(args);
    // Compared whole, not printed: the bytes of PNG files.
    EXPECT_TRUE(test::readText(link) == old);
    if (fits) {
      EXPECT_EQ(run.exitCode, 0) << run.output;
      EXPECT_TRUE(test::readText(target) == fresh);
    } else {
      EXPECT_EQ(run.exitCode, 1) << run.output;
      EXPECT_TRUE(contains(run.output, "cannot write '" + target + "': No space left on device"))
          << run.output;
      EXPECT_TRUE(test::readText(target) == old);
    }
    EXPECT_EQ(disk.dir().entries(), (std::vector<std::string>{"filler", "hl-link.png", "hl.png"}));
  }
}

// A full disk with several frames in flight keeps what one frame at a time keeps, and the
// message names the frame that did not fit then.
TEST(DriverLimits, AFullDiskKeepsWhatOneFrameAtATimeKeeps) {
  test::SmallDisk disk(160 << 10);
  if (!disk.mounted()) {
    GTEST_SKIP() << "no small filesystem for a full disk here: " << disk.whyNot();
  }
  struct Kept {
    std::vector<std::string> names;
    std::vector<std::string> bytes;
    std::string message;
  };
  const auto render = [&](const char* jobs) {
    disk.removeAll();
    const ChildResult run = runChild(
        {"--jobs", jobs, "--size", "320x180", "--frames", "0-11", "-o", disk.file("f-##.png")});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    Kept kept;
    kept.names = disk.dir().entries();
    for (const std::string& name : kept.names) {
      kept.bytes.push_back(test::readText(disk.file(name)));
    }
    kept.message = run.output.substr(run.output.rfind("corvane-render: "));
    return kept;
  };
  const Kept serial = render("1");
  // The disk holds a few frames, not all.
  ASSERT_GE(serial.names.size(), 2u);
  ASSERT_LT(serial.names.size(), 12u);
  const std::string missing = "f-" + std::string(serial.names.size() < 10 ? "0" : "") +
                              std::to_string(serial.names.size()) + ".png";
  EXPECT_EQ(serial.message,
            "corvane-render: cannot write '" + disk.file(missing) + "': No space left on device\n");
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    const Kept parallel = render("8");
    EXPECT_EQ(parallel.names, serial.names);
    EXPECT_TRUE(parallel.bytes == serial.bytes);
    EXPECT_EQ(parallel.message, serial.message);
  }
}

// A signal ignored when the run starts stays ignored: under nohup (SIGHUP), with SIGINT and
// SIGTERM ignored by the parent, with SIGPIPE ignored and the progress reader gone, the run
// renders every frame and ends with 0.
TEST(DriverLimits, ASignalIgnoredAtTheStartStaysIgnored) {
  struct Case {
    std::vector<int> ignored;
    int sent;  // 0: none sent, the progress pipe is closed instead
  };
  const Case cases[] = {
      {{SIGHUP}, SIGHUP},
      {{SIGINT, SIGTERM}, SIGINT},
      {{SIGINT, SIGTERM}, SIGTERM},
      {{SIGPIPE}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    ScratchDir dir;
    ChildOptions options;
    options.ignoredSignals = c.ignored;
    if (c.sent != 0) {
      options.whileRunning = [&](pid_t pid) { test::signalWhileWriting(dir, pid, c.sent); };
    } else {
      options.readOutputThenClose = 0;
    }
    const ChildResult run = runChild(
        {"--jobs", "2", "--size", "320x180", "--frames", "0-39", "-o", dir.file("f-##.png")},
        options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::vector<std::string> names = dir.entries();
    EXPECT_EQ(names.size(), 40u);
    for (const std::string& name : names) {
      EXPECT_FALSE(contains(name, ".tmp")) << name;
    }
  }
}

// However the process ends while it replaces an output that has a second hard link, both
// names hold a whole image: the second name the old one, the output's name the old one or the
// new one, never a mixture. The deaths: SIGKILL while the frame is written and the moment the
// output's name changes, the terminating signals a program rarely expects, and a second run
// writing the same output at the same time.
TEST(DriverLimits, AnOutputIsWholeUnderEveryNameWhateverEndsTheRun) {
  ScratchDir dir;
  // A large frame (tens of megabytes), so that replacing it takes a while.
  const std::vector<std::string> frame = {"--size", "2400x1600", "--depth", "16"};
  const auto render = [&](const std::string& path, const char* seed,
                          const ChildOptions& options = {}) {
    std::vector<std::string> args = frame;
    args.insert(args.end(), {"--set", std::string("Random Seed=") + seed, "-o", path});
    return runChild(args, options);
  };
  ASSERT_EQ(render(dir.file("old.png"), "1").exitCode, 0);
  ASSERT_EQ(render(dir.file("new.png"), "2").exitCode, 0);
  ASSERT_EQ(render(dir.file("other.png"), "3").exitCode, 0);
  const std::string old = test::readText(dir.file("old.png"));
  const std::string fresh = test::readText(dir.file("new.png"));
  const std::string other = test::readText(dir.file("other.png"));
  ASSERT_FALSE(old == fresh);

  enum class When { kWhileWriting, kWhenTheNameChanges, kSecondRun };
  struct Case {
    int signal;
    When when;
  };
  const Case cases[] = {
      {SIGKILL, When::kWhileWriting},       {SIGKILL, When::kWhenTheNameChanges},
      {SIGPWR, When::kWhenTheNameChanges},  {SIGVTALRM, When::kWhileWriting},
      {SIGPROF, When::kWhenTheNameChanges}, {0, When::kSecondRun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + " " + std::to_string(static_cast<int>(c.when)));
    ScratchDir out;
    const std::string target = out.file("t.png");
    const std::string link = out.file("t-link.png");
    test::writeText(target, old);
    ASSERT_EQ(::link(target.c_str(), link.c_str()), 0);
    ChildOptions options;
    std::optional<ChildResult> second;
    options.whileRunning = [&](pid_t pid) {
      if (c.when == When::kWhileWriting) {
        test::signalWhileWriting(out, pid, c.signal);
      } else if (c.when == When::kWhenTheNameChanges) {
        test::signalWhenChanged(target, pid, c.signal);
      } else {
        second = render(target, "3");
      }
    };
    const ChildResult run = render(target, "2", options);
    if (c.signal == SIGKILL) {
      EXPECT_EQ(run.signal, SIGKILL);
    } else if (c.signal != 0) {
      // The signal may come after the run has ended.
      EXPECT_TRUE(run.exitCode == 128 + c.signal || run.exitCode == 0) << run.output;
    } else {
      EXPECT_EQ(run.exitCode, 0) << run.output;
      ASSERT_TRUE(second.has_value());
      EXPECT_EQ(second->exitCode, 0) << second->output;
    }
    // Compared whole, not printed: the bytes of PNG files.
    EXPECT_TRUE(test::readText(link) == old);
    const std::string now = test::readText(target);
    EXPECT_TRUE(now == old || now == fresh || (c.when == When::kSecondRun && now == other))
        << "the output holds " << now.size() << " bytes that are no whole image";
    if (c.signal != SIGKILL) {
      EXPECT_EQ(out.entries(), (std::vector<std::string>{"t-link.png", "t.png"}));
    }
  }
}

// What is wrong with the output is found before anything is rendered: a missing folder, a
// folder in the output's place, a read-only output, a folder whose path leaves no room for a
// temporary name. Nothing is rendered (the frame alone would take over 500 MB), nothing is left.
TEST(DriverLimits, AnOutputThatCannotBeWrittenIsRefusedBeforeRendering) {
  ScratchDir dir;
  ::mkdir(dir.file("taken.png").c_str(), 0755);
  test::writeText(dir.file("locked.png"), "keep");
  ::chmod(dir.file("locked.png").c_str(), 0444);
  // A folder whose path is 4085 bytes long: no temporary name fits beside a file in it.
  std::string deep = dir.path();
  while (deep.size() + 1 + 200 < 4085) {
    deep += "/" + std::string(200, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0) << deep.size();
  }
  deep += "/" + std::string(4085 - deep.size() - 1, 'e');
  ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  struct Case {
    std::string output;
    std::string message;
  };
  const Case cases[] = {
      {dir.file("no/such/folder/x.png"), "cannot create a file beside '" +
                                             dir.file("no/such/folder/x.png") +
                                             "': No such file or directory"},
      {dir.file("taken.png"), "': it is a folder"},
      {dir.file("locked.png"), "the file is read-only (mode 0444)"},
      {deep + "/x.png", "its folder's path leaves no room for a temporary file beside it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output.substr(0, 80));
    const ChildResult run =
        runChild({"--size", "12000x12000", "-o", c.output}, withoutQuarantine());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(contains(run.output, c.message)) << run.output.substr(0, 500);
    EXPECT_LT(run.maxRssKb, 200 * 1024) << "the frame was rendered";
  }
  EXPECT_EQ(test::readText(dir.file("locked.png")), "keep");
  // A name of 4095 bytes whose folder leaves room for a shortened temporary name is written.
  std::string room = deep.substr(0, deep.rfind('/'));
  const std::string longest = room + "/" + std::string(4095 - room.size() - 1 - 4, 'n') + ".png";
  ASSERT_EQ(longest.size(), 4095u);
  const ChildResult run = runChild({"--size", "4x4", "-o", longest});
  EXPECT_EQ(run.exitCode, 0) << run.output.substr(0, 500);
  EXPECT_TRUE(test::fileExists(longest));
}

// --max-memory holds with OpenEXR output: the encoder's line buffers, which grow with the
// frame's width and the encoder's threads, are counted with each frame in flight.
TEST(DriverLimits, TheMemoryLimitHoldsForOpenExrFrames) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory is not the run's";
#else
  ScratchDir dir;
  const std::uint64_t budget = 1000000000;
  const ChildResult run =
      runChild({"--size", "2000x2000", "--depth", "32", "--frames", "0-15", "--jobs", "64",
                "--max-memory", "1G", "-o", dir.file("m-##.exr")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_LE(static_cast<std::uint64_t>(run.maxRssKb) * 1024, budget);
#endif
}

// The default number of frames in flight follows the processors the run may use (as `taskset`
// gives them), not the machine's.
TEST(DriverLimits, TheDefaultJobsFollowTheProcessorsAvailable) {
  for (const int cpus : {1, 2}) {
    ChildOptions options;
    options.cpus = cpus;
    const ChildResult run = runChild({"--help"}, options);
    ASSERT_EQ(run.exitCode, 0);
    const std::size_t at = run.output.find("--jobs N=");
    ASSERT_NE(at, std::string::npos) << run.output;
    const long expected = std::min<long>(cpus, availableProcessors());
    EXPECT_EQ(run.output.substr(at + 9, std::to_string(expected).size() + 1),
              std::to_string(expected) + " ");
  }
}

}  // namespace
}  // namespace corvane::driver
