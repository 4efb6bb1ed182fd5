// The Windows resources that kavri_daemon.exe carries, read back the way
// Windows reads them: the icon group 32512 in English (United States) with
// seven 32-bit PNG images, the manifest (Common Controls 6, the invoker's
// rights, Windows 10 and later, long paths, UTF-8), and the version block;
// and the windowed subsystem of a program that never opens a console, aware
// of Remote Desktop servers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"
#include "win32_test_helpers.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;

// The executables that carry the resources in this build.
const std::vector<fs::path> kExecutables = {test::kLauncher};

// Holds a module handle for reading resources out of an executable file. The load flags map the
// file as data and as an image resource, so none of its code runs, and the destructor frees the
// handle.
class Module {
 public:
  explicit Module(const fs::path& file)
      : h_(LoadLibraryExW(file.c_str(), nullptr,
                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~Module() {
    if (h_ != nullptr) FreeLibrary(h_);
  }
  // Copying is deleted because each copy's destructor would call FreeLibrary on the same handle.
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  HMODULE get() const { return h_; }

  // The bytes of one resource, or nothing when it is not there.
  std::string resource(const wchar_t* type, const wchar_t* name, WORD language) const {
    // The search is for one exact language, so a resource stored under another language id comes
    // back as absent.
    HRSRC found = FindResourceExW(h_, type, name, language);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(h_, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (data == nullptr) return {};
    // The bytes are copied out of the mapped image, so the string stays valid after the Module is
    // gone. An absent resource and a zero-length one both come back empty, and the callers' size
    // checks treat that as failure.
    return std::string(static_cast<const char*>(data), SizeofResource(h_, found));
  }

 private:
  HMODULE h_;
};

// Reads a T at a byte offset in host byte order, which on Windows is little-endian like the
// resource and PE layouts. memcpy avoids an unaligned read. An offset whose T would run past the
// end yields a zero-initialised T instead of reading out of range.
template <typename T>
T read_at(const std::string& bytes, std::size_t at) {
  T value{};
  if (at + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

// Reads four bytes as a big-endian integer, the order PNG uses for its numbers: bytes 00 00 01 00
// give 0x01 << 8 = 256. The caller must already have checked that at + 4 lies within bytes.
std::uint32_t big_endian32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// This is 0x0409: LANG_ENGLISH (9) in the low ten bits and SUBLANG_ENGLISH_US (1) shifted up by
// ten.
const WORD kEnglishUnitedStates = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// Resource types by number (the RT_ names are narrow-text macros here).
const wchar_t* const kIcon = MAKEINTRESOURCEW(3);
// A group icon resource is a directory whose entries name individual images of type 3 by their id.
const wchar_t* const kGroupIcon = MAKEINTRESOURCEW(14);
// Type 24 with id 1 is the manifest that Windows applies when it starts an executable.
const wchar_t* const kManifest = MAKEINTRESOURCEW(24);

TEST(Win32Resources, IconGroup32512WithSevenPngSizes) {
  for (const auto& exe : kExecutables) {
    SCOPED_TRACE(exe.string());
    Module module(exe);
    ASSERT_NE(module.get(), nullptr) << GetLastError();
    const std::string group =
        module.resource(kGroupIcon, MAKEINTRESOURCEW(32512), kEnglishUnitedStates);
    // The first six bytes are the directory header: a reserved WORD, the type WORD and the image
    // count.
    ASSERT_GE(group.size(), 6u) << "no icon group 32512 in English (United States)";
    EXPECT_EQ(read_at<WORD>(group, 0), 0);  // reserved
    EXPECT_EQ(read_at<WORD>(group, 2), 1);  // icons, not cursors
    const WORD count = read_at<WORD>(group, 4);
    ASSERT_EQ(count, 7);
    // Each directory entry is 14 bytes, so seven images need 6 + 14 * 7 = 104 bytes. Extra or
    // missing bytes fail here, before any entry is read.
    ASSERT_EQ(group.size(), 6u + 14u * count);
    std::set<int> sizes;
    for (WORD i = 0; i < count; ++i) {
      const std::size_t at = 6 + 14 * i;
      // Width and height are single bytes, and 0 stands for 256, the one size too large to fit in
      // a byte.
      const int width = static_cast<unsigned char>(group[at]);
      const int height = static_cast<unsigned char>(group[at + 1]);
      const int size = width == 0 ? 256 : width;
      EXPECT_EQ(width, height);
      // In each entry, width, height, colour count and a reserved byte come first. Planes sit at
      // offset 4, the bit count at 6, the image's byte size at 8 and its resource id at 12.
      EXPECT_EQ(read_at<WORD>(group, at + 6), 32) << "bits per pixel of " << size;
      sizes.insert(size);
      const WORD id = read_at<WORD>(group, at + 12);
      const std::string image = module.resource(kIcon, MAKEINTRESOURCEW(id), kEnglishUnitedStates);
      // The byte size the directory gives for the entry must match the length of the image
      // resource it names.
      ASSERT_EQ(image.size(), read_at<DWORD>(group, at + 8)) << "image " << id;
      // These 24 bytes cover the 8-byte signature, the first chunk's length and type, and the
      // width and height read below.
      ASSERT_GE(image.size(), 24u);
      EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << "image " << id;
      // The first chunk is IHDR, so its width sits at 8 signature + 4 length + 4 type = 16 and its
      // height at 20. Both must equal the directory's size, with 0 already turned into 256.
      EXPECT_EQ(big_endian32(image, 16), static_cast<std::uint32_t>(size)) << "PNG width";
      EXPECT_EQ(big_endian32(image, 20), static_cast<std::uint32_t>(size)) << "PNG height";
    }
    // Because sizes go into a set, a repeated size would leave fewer than seven members and fail
    // here even though the count above was seven.
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 128, 256}));
  }
}

// The element of the manifest that holds `text` (the whole element, from its
// opening "<" to its closing ">"), or nothing.
std::string element_with(const std::string& manifest, const std::string& text) {
  // Example: for the text <requestedExecutionLevel inside <requestedExecutionLevel
  // level="asInvoker" uiAccess="false"/>, rfind finds the '<' that begins the match itself. find
  // then stops at the first '>' after it, so the whole self-closing element is returned.
  const std::size_t at = manifest.find(text);
  if (at == std::string::npos) return {};
  const std::size_t start = manifest.rfind('<', at);
  const std::size_t end = manifest.find('>', at);
  // If either delimiter is missing the result is empty, and every attribute search made on it
  // afterwards fails.
  if (start == std::string::npos || end == std::string::npos) return {};
  return manifest.substr(start, end - start + 1);
}

TEST(Win32Resources, ManifestRunsAsInvokerWithLongPathsAndUtf8) {
  for (const auto& exe : kExecutables) {
    SCOPED_TRACE(exe.string());
    Module module(exe);
    ASSERT_NE(module.get(), nullptr);
    const std::string manifest =
        module.resource(kManifest, MAKEINTRESOURCEW(1), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    ASSERT_FALSE(manifest.empty()) << "no application manifest (resource 1)";
    // Each of these five attributes of the Common Controls dependency is searched across the whole
    // manifest, not within one element.
    for (const char* wanted : {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
                               "processorArchitecture=\"*\"", "language=\"*\"", "type=\"win32\""}) {
      EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted;
    }
    // Never elevated: the invoker's own rights, no access to other
    // programs' windows.
    const std::string level = element_with(manifest, "<requestedExecutionLevel");
    // level and uiAccess are searched only inside the requestedExecutionLevel element, so matching
    // text elsewhere does not count.
    EXPECT_NE(level.find("level=\"asInvoker\""), std::string::npos) << level;
    EXPECT_NE(level.find("uiAccess=\"false\""), std::string::npos) << level;
    // requestedExecutionLevel is recognised only inside a trustInfo element in this namespace.
    EXPECT_NE(manifest.find("<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">"),
              std::string::npos);
    // Windows 10 and later, in their own behaviour rather than an older
    // system's.
    EXPECT_NE(element_with(manifest, "<supportedOS").find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"),
              std::string::npos);
    EXPECT_NE(manifest.find("<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">"),
              std::string::npos);
    // The searched text runs up to the '<' that closes the element. The value must therefore be
    // exactly true, with no blanks around it, under the 2016 settings namespace.
    EXPECT_NE(
        manifest.find("<longPathAware "
                      "xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<"),
        std::string::npos);
    EXPECT_NE(
        manifest.find("<activeCodePage "
                      "xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8<"),
        std::string::npos);
    // Any occurrence of dpiAware, in any element or value, fails this check.
    EXPECT_EQ(manifest.find("dpiAware"), std::string::npos) << "the launcher draws nothing";
  }
}

TEST(Win32Resources, VersionBlock) {
  for (const auto& exe : kExecutables) {
    SCOPED_TRACE(exe.string());
    DWORD ignored = 0;
    // A size of 0 means the file has no version resource or could not be read, and GetLastError
    // then gives the reason.
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u) << GetLastError();
    std::vector<unsigned char> block(size);
    // The whole block must be fetched before VerQueryValueW can look inside it. The pointers it
    // hands back point into block.
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each DWORD packs two version parts, high word first. 0x00010000 is 1.0 and a zero low DWORD
    // is .0.0, so the file version is 1.0.0.0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    WORD* translation = nullptr;
    // Translation is an array of WORD pairs, language first and code page second. A length of 4
    // bytes is exactly one pair.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0000) << "language neutral";
    EXPECT_EQ(translation[1], 0x04b0) << "Unicode";

    // String values sit under a subblock named by the translation as eight hex digits, language
    // 0000 followed by code page 04b0. A key that is not found returns the text <missing> instead
    // of failing.
    auto text = [&](const wchar_t* key) {
      const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + key;
      wchar_t* value = nullptr;
      UINT chars = 0;
      if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars) ||
          value == nullptr) {
        return std::string("<missing>");
      }
      return platform::win32::narrow(std::wstring(value));
    };
    EXPECT_EQ(text(L"FileDescription"), "Kavri");
    EXPECT_EQ(text(L"ProductName"), "Kavri");
    EXPECT_EQ(text(L"FileVersion"), "1.0.0");
    EXPECT_EQ(text(L"ProductVersion"), "1.0.0");
    // Only the presence of these two keys is required; their wording is not fixed here.
    EXPECT_NE(text(L"CompanyName"), "<missing>");
    EXPECT_NE(text(L"LegalCopyright"), "<missing>");
  }
}

TEST(Win32Resources, TheLauncherIsAWindowedProgram) {
  // The file is read as raw bytes rather than loaded, so its headers are found at their file
  // offsets.
  const std::string image = test::read_file(test::kLauncher);
  // 0x40 is the size of the DOS header, whose last field, at 0x3C, holds the file offset of the PE
  // signature.
  ASSERT_GE(image.size(), 0x40u);
  const auto pe = read_at<DWORD>(image, 0x3C);
  ASSERT_EQ(image.substr(pe, 4), std::string("PE\0\0", 4));
  // The optional header follows the four signature bytes and the 20-byte IMAGE_FILE_HEADER.
  const std::size_t optional_header = pe + 4 + sizeof(IMAGE_FILE_HEADER);
  // The 64-bit magic confirms the layout, so the IMAGE_OPTIONAL_HEADER64 offsets used below are
  // the right ones.
  EXPECT_EQ(read_at<WORD>(image, optional_header), IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  // IMAGE_SUBSYSTEM_WINDOWS_GUI means Windows gives the process no console when it starts.
  EXPECT_EQ(read_at<WORD>(image, optional_header + offsetof(IMAGE_OPTIONAL_HEADER64, Subsystem)),
            IMAGE_SUBSYSTEM_WINDOWS_GUI);
  // Aware of Remote Desktop servers, so the Windows folder it is shown there
  // is the real one, where the program search looks.
  const auto characteristics =
      read_at<WORD>(image, optional_header + offsetof(IMAGE_OPTIONAL_HEADER64, DllCharacteristics));
  // The flag is one bit of DllCharacteristics, so it is masked out and only required to be set.
  EXPECT_NE(characteristics & IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE, 0);
}

}  // namespace
}  // namespace kavri
