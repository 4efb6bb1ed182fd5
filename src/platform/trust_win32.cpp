// Windows side of the trust check: the owner and the access list of an
// entry, read with GetNamedSecurityInfoW and compared with the accounts that
// may change what this user runs anyway (the user, the administrators, the
// system and the installer service).
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/trust.h"
#include "platform/wide_text_win32.h"

namespace kavri::platform {

namespace {

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// The rights that let an account change what the entry holds or who may.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                      FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER |
                                      GENERIC_WRITE | GENERIC_ALL;

// The accounts trusted to change the entry, as SIDs this process owns.
class TrustedAccounts {
 public:
  TrustedAccounts() {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      DWORD size = 0;
      GetTokenInformation(token, TokenUser, nullptr, 0, &size);
      user_.resize(size);
      if (size == 0 || !GetTokenInformation(token, TokenUser, user_.data(), size, &size)) {
        user_.clear();
      }
      CloseHandle(token);
    }
    for (WELL_KNOWN_SID_TYPE type : {WinBuiltinAdministratorsSid, WinLocalSystemSid}) {
      std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
      DWORD size = static_cast<DWORD>(sid.size());
      if (CreateWellKnownSid(type, nullptr, sid.data(), &size)) well_known_.push_back(sid);
    }
    // The installer service, which owns the system's own files.
    PSID installer = nullptr;
    if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                               &installer)) {
      const DWORD size = GetLengthSid(installer);
      const auto* bytes = static_cast<unsigned char*>(installer);
      well_known_.emplace_back(bytes, bytes + size);
      LocalFree(installer);
    }
  }

  bool contains(PSID sid) const {
    if (sid == nullptr || !IsValidSid(sid)) return false;
    if (!user_.empty() &&
        EqualSid(sid, reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid)) {
      return true;
    }
    for (const auto& known : well_known_) {
      if (EqualSid(sid, const_cast<unsigned char*>(known.data()))) return true;
    }
    return false;
  }

 private:
  std::vector<unsigned char> user_;
  std::vector<std::vector<unsigned char>> well_known_;
};

// The account's name as Windows shows it ("BUILTIN\Users"), else its SID.
std::string account_name(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use;
  if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
    std::wstring full = domain_size > 0 ? std::wstring(domain) + L"\\" + name : name;
    return win32::narrow(full);
  }
  wchar_t* text = nullptr;
  if (ConvertSidToStringSidW(sid, &text)) {
    std::string out = win32::narrow(text);
    LocalFree(text);
    return out;
  }
  return "an unknown account";
}

}  // namespace

Result<void> only_trusted_can_change(const std::filesystem::path& path) {
  const std::string shown = win32::narrow(path.wstring());
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  const DWORD status = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                             &owner, nullptr, &dacl, nullptr, &raw);
  if (status != ERROR_SUCCESS) {
    return make_error("the permissions of " + shown +
                      " cannot be read: " + os_error_text(static_cast<int>(status)));
  }
  std::unique_ptr<void, LocalFreer> descriptor(raw);
  const TrustedAccounts trusted;
  if (!trusted.contains(owner)) return make_error(shown + " is owned by " + account_name(owner));
  // No access list at all lets everyone do everything.
  if (dacl == nullptr) return make_error("everyone may change " + shown);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    // Entries only passed on to what is created inside do not apply here;
    // those inside are judged on their own.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & kChangeRights) == 0) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (!trusted.contains(sid)) return make_error(account_name(sid) + " may change " + shown);
  }
  return {};
}

}  // namespace kavri::platform
