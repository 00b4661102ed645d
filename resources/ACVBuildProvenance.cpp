// The macOS plug-in's build-provenance record: one line of text that says which build it is,
// in a section that holds nothing else. Nothing in the plug-in reads or exports it. The text
// comes from ACVBuildProvenance.inc, written at build time by corvane-provenance-gen.

#if defined(__APPLE__) && defined(ACV_PROVENANCE_SECTION_TYPE_AFTER_LINK)
// The cross build's linkers put every section of the string-literal type into __cstring, so
// there __TEXT,__acv_build is linked as a regular section and receives its type after the
// link (platform/macos/MachOSectionType.cpp).
#define ACV_PROVENANCE_SECTION "__TEXT,__acv_build"
#elif defined(__APPLE__)
// __TEXT,__acv_build, a section of the type for NUL-terminated string literals.
#define ACV_PROVENANCE_SECTION "__TEXT,__acv_build,cstring_literals"
#elif defined(__ELF__) && defined(__GNUC__) && !defined(__clang__)
// GCC copies the section name into the assembler's .section directive and appends the flags
// it would choose ("a"). Naming the flags here gives __acv_build the ELF counterpart of the
// string-literal type, a read-only section of mergeable 1-byte strings ("aMS", entry size
// 1), and keeps it through a link with --gc-sections ("R"); the line break and '#' turn
// GCC's own flags into a comment.
#define ACV_PROVENANCE_SECTION "__acv_build,\"aMSR\",@progbits,1\n#"
#else
// Other ELF compilers: a plain read-only section of that name.
#define ACV_PROVENANCE_SECTION "__acv_build"
#endif

namespace {

// `used`: emitted although no code refers to it.
__attribute__((used, aligned(16), section(ACV_PROVENANCE_SECTION)))
const char kACVBuildProvenance[] =
#include "ACVBuildProvenance.inc"
    ;

}  // namespace
