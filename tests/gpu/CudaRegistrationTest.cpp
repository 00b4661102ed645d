// The CUDA kernel images in the built Windows plug-ins and their registration: the fat binary
// and its wrapper read from each plug-in file's ELF sections, the registration calls that
// nvcc's generated code makes with the CUDA runtime stand-in when the plug-in loads, the
// unregistration when it unloads (before the runtime's own teardown), and the deliverable,
// whose NVIDIA runtime stays its own: it loads, registers nothing with the stand-in and
// reports the missing driver at the device query.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BuiltCudaTargets.h"
#include "ElfFile.h"
#include "NvidiaDriver.h"
#include "corvane/cudart/FatBinary.h"
#include "corvane/cudart/StandIn.h"
#include "corvane/host/CudaFramework.h"
#include "corvane/host/GpuDevices.h"
#include "corvane/host/GpuWorld.h"
#include "corvane/host/Host.h"
#include "corvane/host/Plugin.h"

namespace gputest {
namespace {

namespace cudart = corvane::cudart;
using Entry = cudart::RegistrationCall::Entry;
using Bytes = std::vector<std::uint8_t>;

std::vector<unsigned> builtTargets() { return builtCudaTargets(CORVANE_CUDA_ARCHS); }

// ---- the plug-in file -----------------------------------------------------------------------

template <typename T>
T at(const Bytes& file, std::size_t offset) {
  if (offset > file.size() || sizeof(T) > file.size() - offset) {
    throw std::out_of_range("ELF read past the end");
  }
  T v;
  std::memcpy(&v, file.data() + offset, sizeof(T));
  return v;
}

// The parts of a shared object's ELF file that hold the kernel images.
struct PluginFile {
  corvane::test::ElfFile elf;
  Bytes bytes;
  corvane::test::ElfSection fatBinary;  // .nv_fatbin
  corvane::test::ElfSection wrapper;    // .nvFatBinSegment
  std::vector<Elf64_Rela> relocations;
  std::optional<Elf64_Addr> stubAddress;  // the launch stub ae_corvane (.symtab)

  explicit PluginFile(const std::string& path) : elf(path), bytes(elf.bytes()) {
    const corvane::test::ElfSection* fat = elf.find(".nv_fatbin");
    const corvane::test::ElfSection* wrap = elf.find(".nvFatBinSegment");
    if (fat == nullptr || wrap == nullptr) {
      throw std::runtime_error(path + " has no kernel image sections");
    }
    fatBinary = *fat;
    wrapper = *wrap;
    for (const corvane::test::ElfSection& section : elf.sections()) {
      const Bytes contents = elf.contents(section);
      if (section.type == SHT_RELA) {
        for (std::size_t off = 0; off + sizeof(Elf64_Rela) <= contents.size();
             off += sizeof(Elf64_Rela)) {
          relocations.push_back(at<Elf64_Rela>(contents, off));
        }
      } else if (section.type == SHT_SYMTAB) {
        const Bytes strings = elf.contents(elf.sections().at(section.link));
        for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= contents.size();
             off += sizeof(Elf64_Sym)) {
          const auto sym = at<Elf64_Sym>(contents, off);
          if (ELF64_ST_TYPE(sym.st_info) == STT_FUNC && sym.st_name < strings.size() &&
              std::strcmp(reinterpret_cast<const char*>(&strings[sym.st_name]), "ae_corvane") ==
                  0) {
            stubAddress = sym.st_value;
          }
        }
      }
    }
  }

  const unsigned char* fatBinaryBytes() const { return bytes.data() + fatBinary.offset; }

  // The value the dynamic loader writes at `address` (a relative relocation's addend).
  std::optional<std::int64_t> relocated(Elf64_Addr address) const {
    for (const Elf64_Rela& r : relocations) {
      if (r.r_offset == address && ELF64_R_TYPE(r.r_info) == R_X86_64_RELATIVE) {
        return r.r_addend;
      }
    }
    return std::nullopt;
  }
};

class KernelImages : public ::testing::TestWithParam<const char*> {};

// The fat binary holds device code for exactly the built targets and one PTX entry, for the
// newest of them; every device-code image defines ae_corvane. The wrapper record points at it.
TEST_P(KernelImages, TheFatBinarySectionHoldsTheBuiltTargets) {
  const PluginFile file(GetParam());
  ASSERT_EQ(file.fatBinary.type, static_cast<std::uint32_t>(SHT_PROGBITS));
  EXPECT_EQ(file.fatBinary.flags & SHF_WRITE, 0u);  // read-only data
  const std::optional<cudart::FatBinary> fat =
      cudart::readFatBinary(file.fatBinaryBytes(), file.fatBinary.size);
  ASSERT_TRUE(fat.has_value());
  EXPECT_EQ(fat->version, 1u);
  EXPECT_LE(fat->size, file.fatBinary.size);

  std::multiset<unsigned> elfTargets;
  std::vector<unsigned> ptxTargets;
  for (const cudart::FatBinaryEntry& entry : fat->entries) {
    if (entry.kind == cudart::FatBinaryEntry::Kind::kPtx) {
      ptxTargets.push_back(entry.target);
    } else {
      ASSERT_EQ(entry.kind, cudart::FatBinaryEntry::Kind::kElf);
      elfTargets.insert(entry.target);
      EXPECT_FALSE(entry.compressed) << entry.target;
      EXPECT_TRUE(cudart::elfImageDefinesFunction(entry, "ae_corvane")) << entry.target;
      EXPECT_FALSE(cudart::elfImageDefinesFunction(entry, "ae_corvane_other")) << entry.target;
    }
  }
  const std::vector<unsigned> built = builtTargets();
  EXPECT_EQ(elfTargets, std::multiset<unsigned>(built.begin(), built.end()));
  EXPECT_EQ(ptxTargets, std::vector<unsigned>{built.back()});

  // The wrapper: magic, version 1, the fat binary's address (relocated at load), no further
  // data.
  ASSERT_EQ(file.wrapper.size, 24u);
  const auto wrapper = at<cudart::FatBinaryWrapper>(file.bytes, file.wrapper.offset);
  EXPECT_EQ(wrapper.magic, cudart::kFatBinaryWrapperMagic);
  EXPECT_EQ(wrapper.version, 1u);
  EXPECT_EQ(file.relocated(file.wrapper.address + 8),
            static_cast<std::int64_t>(file.fatBinary.address));
  EXPECT_EQ(file.relocated(file.wrapper.address + 16), std::nullopt);
  EXPECT_EQ(wrapper.filenames, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Plugins, KernelImages,
                         ::testing::Values(CORVANE_PLUGIN_WINDOWS,
                                           CORVANE_PLUGIN_WINDOWS_CUDA_EMULATED),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return param.index == 0 ? std::string("Deliverable")
                                                   : std::string("OnTheStandIn");
                         });

// ---- registration ---------------------------------------------------------------------------

// The plug-in's load address, from the address of its EffectMain.
std::uintptr_t loadBase(const corvane::host::Plugin& plugin) {
  Dl_info info = {};
  if (dladdr(reinterpret_cast<const void*>(plugin.entry()), &info) == 0) {
    throw std::runtime_error("dladdr found no library for EffectMain");
  }
  return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

// Loading registers the wrapper, then ae_corvane under its name twice with the launch stub's
// address, -1 and five null pointers, then ends the registration; unloading unregisters the
// same handle. A second load registers again.
TEST(CudaRegistration, LoadRegistersAndUnloadUnregisters) {
  const PluginFile file(CORVANE_PLUGIN_WINDOWS_CUDA_EMULATED);
  ASSERT_TRUE(file.stubAddress.has_value());
  const std::optional<cudart::FatBinary> fileFat =
      cudart::readFatBinary(file.fatBinaryBytes(), file.fatBinary.size);
  ASSERT_TRUE(fileFat.has_value());

  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    cudart::clearRegistrationCalls();
    ASSERT_TRUE(cudart::registeredModules().empty());
    std::uintptr_t base = 0;
    {
      const corvane::host::Plugin plugin(CORVANE_PLUGIN_WINDOWS_CUDA_EMULATED);
      base = loadBase(plugin);
      const std::vector<cudart::RegistrationCall> calls = cudart::registrationCalls();
      ASSERT_EQ(calls.size(), 3u);
      const void* wrapper = reinterpret_cast<const void*>(base + file.wrapper.address);
      const void* fatBinary = reinterpret_cast<const void*>(base + file.fatBinary.address);

      EXPECT_EQ(calls[0].entry, Entry::kRegisterFatBinary);
      EXPECT_EQ(calls[0].wrapper, wrapper);
      EXPECT_EQ(calls[0].wrapperMagic, cudart::kFatBinaryWrapperMagic);
      EXPECT_EQ(calls[0].wrapperVersion, 1u);
      EXPECT_EQ(calls[0].fatBinary, fatBinary);
      EXPECT_EQ(calls[0].wrapperFurtherData, nullptr);
      void** const handle = calls[0].handle;
      EXPECT_NE(handle, nullptr);

      EXPECT_EQ(calls[1].entry, Entry::kRegisterFunction);
      EXPECT_EQ(calls[1].handle, handle);
      EXPECT_EQ(calls[1].hostFunction, reinterpret_cast<const void*>(base + *file.stubAddress));
      EXPECT_EQ(calls[1].deviceFunction, "ae_corvane");
      EXPECT_EQ(calls[1].deviceName, "ae_corvane");
      EXPECT_EQ(calls[1].threadLimit, -1);
      for (const void* p : calls[1].trailing) {
        EXPECT_EQ(p, nullptr);
      }

      EXPECT_EQ(calls[2].entry, Entry::kRegisterFatBinaryEnd);
      EXPECT_EQ(calls[2].handle, handle);

      // The runtime holds the fat binary as it is in the file.
      const std::vector<cudart::RegisteredModule> modules = cudart::registeredModules();
      ASSERT_EQ(modules.size(), 1u);
      EXPECT_EQ(modules[0].handle, handle);
      EXPECT_TRUE(modules[0].complete);
      EXPECT_EQ(modules[0].functions, std::vector<std::string>{"ae_corvane"});
      ASSERT_TRUE(modules[0].fatBinary.has_value());
      ASSERT_EQ(modules[0].fatBinary->size, fileFat->size);
      EXPECT_EQ(std::memcmp(fatBinary, file.fatBinaryBytes(), fileFat->size), 0);
    }
    const std::vector<cudart::RegistrationCall> calls = cudart::registrationCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].entry, Entry::kUnregister);
    EXPECT_EQ(calls[3].handle, calls[0].handle);
    EXPECT_TRUE(cudart::registeredModules().empty());
  }
}

// At process exit the plug-in's unregistration, on the exit list since it loaded, runs before
// the runtime's own teardown, which finds nothing registered.
TEST(CudaRegistrationDeathTest, UnregisteredBeforeTheRuntimesTeardown) {
  EXPECT_EXIT(
      {
        cudart::reportAtTeardown(true);
        static const corvane::host::Plugin* plugin =
            new corvane::host::Plugin(CORVANE_PLUGIN_WINDOWS_CUDA_EMULATED);
        if (plugin != nullptr && cudart::registeredModules().size() == 1) {
          std::exit(0);
        }
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "cudart stand-in teardown: 0 fat binaries registered");
}

// ---- the deliverable ------------------------------------------------------------------------

// The deliverable links NVIDIA's static runtime, which keeps its symbols to itself: loading it
// registers nothing with the stand-in. Without a driver it still sets the device up (no CUDA
// call there) and its render fails at the device query with the runtime's text.
TEST(CudaDeliverable, TheMissingDriverFailsTheDeviceQuery) {
  if (nvidiaDriverPresent()) {
    GTEST_SKIP() << "this machine has an NVIDIA driver";
  }
  cudart::resetControls();
  const corvane::host::Plugin plugin(CORVANE_PLUGIN_WINDOWS);
  corvane::host::Host host(plugin);
  EXPECT_TRUE(cudart::registrationCalls().empty());
  ASSERT_EQ(host.globalSetup().err, PF_Err_NONE);
  ASSERT_EQ(host.paramsSetup().err, PF_Err_NONE);
  host.setLayerSize(16, 16);
  auto cuda = std::make_shared<corvane::host::CudaFramework>();
  corvane::host::GpuDevices gpu(host, cuda);
  const corvane::host::GpuSetupResult setup = gpu.setup();
  ASSERT_EQ(setup.err, PF_Err_NONE);
  ASSERT_NE(setup.gpu_data, nullptr);
  EXPECT_NE(setup.out_flags2 & PF_OutFlag2_SUPPORTS_GPU_RENDER_F32, 0);

  corvane::host::GpuWorld output(gpu, 16, 16);
  corvane::host::GpuWorld input(gpu, 16, 16);
  corvane::host::FrameArgs args;
  args.cmd = PF_Cmd_SMART_RENDER_GPU;
  args.gpu = corvane::host::GpuTarget{PF_GPU_Framework_CUDA, 0, setup.gpu_data};
  const corvane::host::FrameResult frame = host.renderFrame(output.get(), input.get(), args);
  EXPECT_EQ(frame.renderErr, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(std::string(frame.out.return_msg), std::string("ZT Corvane CUDA device query: ") +
                                                   cudaGetErrorString(cudaErrorInsufficientDriver));
  EXPECT_TRUE(cudart::launches().empty());
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  for (const std::uint32_t word : output.words()) {
    ASSERT_EQ(word, corvane::host::GpuWorld::kGuardWord);
  }
  EXPECT_EQ(gpu.setdown(setup.gpu_data).err, PF_Err_NONE);
}

}  // namespace
}  // namespace gputest
