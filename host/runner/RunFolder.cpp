/*
 * Saves a Run to a folder and loads it back: summary.txt holds one text line per fact, about.txt
 * holds the About bytes, and each frame's pixels go to NAME.raw. writeRun builds the whole summary
 * in memory, writes each raw frame as its line is added, and writes summary.txt last. readRun
 * reads about.txt, then walks summary.txt line by line and loads a frame's raw file as soon as its
 * line is met. Free-text lines are matched by prefix before any tokenizing, so their text keeps
 * its spaces, and a trial's note and message lines must follow its trial line.
 */
#include "RunFolder.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace corvane::run {
namespace {

void writeFile(const std::string& path, const std::string& bytes) {
  // trunc replaces any earlier file, and the stream state checked after the write covers both a
  // failed open and a short write.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string readFile(const std::string& path) {
  // ate opens positioned at the end, so tellg yields the file size; a failed open yields -1 and
  // throws below.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  // The size check short-circuits first, so a stream that never opened is not seeked or read; a
  // zero-byte file reads zero bytes and returns an empty string.
  if (size < 0 || !in.seekg(0) || !in.read(bytes.data(), size)) {
    throw std::runtime_error("cannot read " + path);
  }
  return bytes;
}

std::string rawPath(const std::string& folder, const std::string& name) {
  // For example folder "out" and name "cpu8" give "out/cpu8.raw"; readRun reads names back as one
  // whitespace-free token.
  return folder + "/" + name + ".raw";
}

void writeFrame(const std::string& folder, const Frame& frame) {
  writeFile(rawPath(folder, frame.name), std::string(frame.bytes.begin(), frame.bytes.end()));
}

Frame readFrame(const std::string& folder, std::istringstream& fields) {
  Frame frame;
  // A missing or non-numeric width or height throws here, before any raw file is opened.
  if (!(fields >> frame.name >> frame.width >> frame.height)) {
    throw std::runtime_error("malformed frame line in " + folder + "/summary.txt");
  }
  // The raw file is taken whole; its length is not compared with width and height.
  const std::string bytes = readFile(rawPath(folder, frame.name));
  frame.bytes.assign(bytes.begin(), bytes.end());
  return frame;
}

// The trial of a run being read, which its "trial" line comes before.
GpuTrial& trialOf(Run& run, const std::string& folder) {
  if (!run.gpuTrial) {
    throw std::runtime_error("a trial line before the trial in " + folder + "/summary.txt");
  }
  return *run.gpuTrial;
}

std::string oneLine(std::string text) {
  // readRun splits summary.txt on newlines, so an embedded newline would start a line that parses
  // as an unknown key and throws.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// The text after `prefix` when `line` begins with it.
std::optional<std::string> after(const std::string& line, const std::string& prefix) {
  // A line shorter than the prefix compares unequal, so it never matches; a line equal to the
  // prefix yields an empty string.
  if (line.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  return line.substr(prefix.size());
}

}  // namespace

void writeRun(const Run& run, const std::string& folder) {
  std::ostringstream summary;
  summary << "version " << run.version << "\n"
          << "out_flags " << run.outFlags << "\n"
          << "out_flags2 " << run.outFlags2 << "\n"
          << "params " << run.paramCount << "\n";
  for (const Frame& frame : run.frames) {
    summary << "frame " << frame.name << " " << frame.width << " " << frame.height << "\n";
    writeFrame(folder, frame);
  }
  if (run.gpuFrame) {
    const Frame& frame = *run.gpuFrame;
    summary << "gpu " << frame.name << " " << frame.width << " " << frame.height << "\n";
    writeFrame(folder, frame);
  } else {
    summary << "gpu-none\n";
  }
  // Written even when the note is empty, as "gpu-note " with a trailing space, which reads back as
  // an empty note.
  summary << "gpu-note " << oneLine(run.gpuNote) << "\n";
  if (run.gpuTrial) {
    const GpuTrial& trial = *run.gpuTrial;
    // The trial line comes before its note and message lines because readRun attaches those to the
    // trial already read.
    summary << "trial " << trial.framework << " " << trial.setupErr << " " << trial.rendered << " "
            << trial.renderErr << "\n"
            << "trial-note " << oneLine(trial.note) << "\n"
            << "trial-message " << oneLine(trial.message) << "\n";
  }
  writeFile(folder + "/about.txt", run.about);
  // summary.txt is written only after every raw file and about.txt succeeded.
  writeFile(folder + "/summary.txt", summary.str());
}

Run readRun(const std::string& folder) {
  Run run;
  run.about = readFile(folder + "/about.txt");
  std::istringstream summary(readFile(folder + "/summary.txt"));
  std::string line;
  while (std::getline(summary, line)) {
    // Prefix lines are checked before tokenizing so their free text is kept whole rather than
    // split into fields.
    if (const auto note = after(line, "gpu-note ")) {
      run.gpuNote = *note;
      continue;
    }
    if (const auto note = after(line, "trial-note ")) {
      trialOf(run, folder).note = *note;
      continue;
    }
    if (const auto message = after(line, "trial-message ")) {
      trialOf(run, folder).message = *message;
      continue;
    }
    // An empty line leaves key empty and is rejected as unknown below.
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "version") {
      fields >> run.version;
    } else if (key == "out_flags") {
      fields >> run.outFlags;
    } else if (key == "out_flags2") {
      fields >> run.outFlags2;
    } else if (key == "params") {
      fields >> run.paramCount;
    } else if (key == "frame") {
      // Frames are appended in the order their lines appear.
      run.frames.push_back(readFrame(folder, fields));
    } else if (key == "gpu") {
      run.gpuFrame = readFrame(folder, fields);
    } else if (key == "trial") {
      GpuTrial trial;
      fields >> trial.framework >> trial.setupErr >> trial.rendered >> trial.renderErr;
      // A second trial line replaces the first, discarding any note or message already attached to
      // it.
      run.gpuTrial = trial;
    } else if (key != "gpu-none") {
      throw std::runtime_error("unknown line \"" + line + "\" in " + folder + "/summary.txt");
    }
    // Catches a missing or non-numeric value, e.g. "version" alone or "trial opencl x"; extra
    // trailing tokens are not checked, and a repeated scalar key keeps its last value.
    if (fields.fail()) {
      throw std::runtime_error("malformed line \"" + line + "\" in " + folder + "/summary.txt");
    }
  }
  return run;
}

}  // namespace corvane::run
