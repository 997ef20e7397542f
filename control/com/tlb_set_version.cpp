// tlb_set_version in.tlb out.tlb Name=major.minor [Name=major.minor ...]
//
// A build-time host tool. widl refuses a version attribute on a
// dispinterface and then writes 0.0 as that type's version, while hosts
// expect every type of the library to carry the library's version. This
// rewrites the version of the named types in a widl-made type library (the
// "MSFT" format) and fails loudly when the file is not what we expect, so a
// changed widl breaks the build instead of shipping a wrong library.
//
// The layout, as the format's readers have documented it:
//   header        0x54 bytes; +4 when the flags at 0x14 have 0x100 (help DLL)
//   offsets       one 32-bit value per type, count at 0x20
//   segment dir.  15 entries {offset, length, -1, flags}; entry 0 is the
//                 type table, entry 7 the name table
//   type table    one 0x64-byte record per type: the name's offset into the
//                 name table at 0x34, the version at 0x38 (major in the low
//                 word, minor in the high word)
//   name entry    12-byte intro (its low byte at +8 is the length), then the
//                 name's characters
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kMagic = 0x5446534D;  // "MSFT"
constexpr std::size_t kHeaderSize = 0x54;
constexpr std::uint32_t kHelpDllFlag = 0x100;
constexpr std::size_t kSegmentDirEntries = 15;
constexpr std::size_t kSegmentEntrySize = 16;
constexpr std::size_t kTypeRecordSize = 0x64;
constexpr std::size_t kTypeNameOffset = 0x34;
constexpr std::size_t kTypeVersion = 0x38;
constexpr std::size_t kNameIntroSize = 12;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Image {
 public:
  explicit Image(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

  std::uint32_t Read32(std::size_t at) const {
    Need(at, 4);
    return std::uint32_t(bytes_[at]) | std::uint32_t(bytes_[at + 1]) << 8 | std::uint32_t(bytes_[at + 2]) << 16 |
           std::uint32_t(bytes_[at + 3]) << 24;
  }
  void Write32(std::size_t at, std::uint32_t value) {
    Need(at, 4);
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<unsigned char>(value >> (8 * i));
  }
  std::string ReadText(std::size_t at, std::size_t length) const {
    Need(at, length);
    return std::string(bytes_.begin() + at, bytes_.begin() + at + length);
  }
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  void Need(std::size_t at, std::size_t length) const {
    if (at > bytes_.size() || length > bytes_.size() - at)
      throw Failure("truncated type library (offset " + std::to_string(at) + ")");
  }
  std::vector<unsigned char> bytes_;
};

// Name -> (major, minor) from the "Name=major.minor" arguments.
std::map<std::string, std::uint32_t> ParseRequests(int argc, char** argv) {
  std::map<std::string, std::uint32_t> wanted;
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    unsigned major = 0, minor = 0;
    char tail = 0;
    auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0 ||
        std::sscanf(arg.c_str() + eq + 1, "%u.%u%c", &major, &minor, &tail) != 2 || major > 0xFFFF || minor > 0xFFFF)
      throw Failure("bad request '" + arg + "': expected Name=major.minor");
    wanted[arg.substr(0, eq)] = major | minor << 16;
  }
  if (wanted.empty()) throw Failure("no type named");
  return wanted;
}

void Patch(Image& tlb, std::map<std::string, std::uint32_t> wanted) {
  if (tlb.Read32(0) != kMagic) throw Failure("not an MSFT type library");
  const std::uint32_t flags = tlb.Read32(0x14);
  const std::uint32_t types = tlb.Read32(0x20);
  std::size_t segdir = kHeaderSize + ((flags & kHelpDllFlag) ? 4 : 0) + std::size_t(types) * 4;
  tlb.Read32(segdir + kSegmentDirEntries * kSegmentEntrySize - 4);  // the directory is all there
  const std::uint32_t type_table = tlb.Read32(segdir);
  const std::uint32_t type_table_length = tlb.Read32(segdir + 4);
  const std::uint32_t name_table = tlb.Read32(segdir + 7 * kSegmentEntrySize);
  if (type_table_length != types * kTypeRecordSize)
    throw Failure("type table length " + std::to_string(type_table_length) + " does not match " +
                  std::to_string(types) + " types");

  for (std::uint32_t i = 0; i < types; ++i) {
    const std::size_t record = type_table + std::size_t(i) * kTypeRecordSize;
    const std::size_t name = name_table + tlb.Read32(record + kTypeNameOffset);
    const std::string type_name = tlb.ReadText(name + kNameIntroSize, tlb.Read32(name + 8) & 0xFF);
    auto it = wanted.find(type_name);
    if (it == wanted.end()) continue;
    tlb.Write32(record + kTypeVersion, it->second);
    wanted.erase(it);
  }
  if (!wanted.empty()) throw Failure("no type named " + wanted.begin()->first + " in the library");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s in.tlb out.tlb Name=major.minor...\n", argv[0]);
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) throw Failure(std::string("cannot read ") + argv[1]);
    Image tlb(std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {}));
    Patch(tlb, ParseRequests(argc, argv));
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(tlb.bytes().data()), static_cast<std::streamsize>(tlb.bytes().size()));
    if (!out.flush()) throw Failure(std::string("cannot write ") + argv[2]);
  } catch (const Failure& e) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], e.what());
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
