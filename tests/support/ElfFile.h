// A 64-bit little-endian ELF file read whole into memory: its section headers by name and
// the bytes of each section. Used by tests that look inside the built plug-ins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test {

struct ElfSection {
  std::string name;
  std::uint32_t type = 0;   // SHT_*
  std::uint64_t flags = 0;  // SHF_*
  std::uint64_t address = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t link = 0;
  std::uint32_t info = 0;
  std::uint64_t alignment = 0;
  std::uint64_t entrySize = 0;
};

class ElfFile {
 public:
  // Reads and checks the file: ELF magic, 64-bit class, little-endian, section headers and
  // section names inside the file. Throws std::runtime_error naming the path otherwise.
  explicit ElfFile(const std::string& path);

  const std::string& path() const { return path_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  // Every section header in file order; index 0 is the null section.
  const std::vector<ElfSection>& sections() const { return sections_; }
  // The first section called `name`; null when there is none.
  const ElfSection* find(const std::string& name) const;
  // The section's bytes in the file (empty for SHT_NOBITS). Throws std::runtime_error when
  // they lie outside the file.
  std::vector<std::uint8_t> contents(const ElfSection& section) const;

 private:
  std::string path_;
  std::vector<std::uint8_t> bytes_;
  std::vector<ElfSection> sections_;
};

}  // namespace corvane::test
