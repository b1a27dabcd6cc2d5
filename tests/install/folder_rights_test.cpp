// Who else may change the install folder or a folder above it: what an install makes of each.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// After windows.h: rights from text, named objects' security.
#include <aclapi.h>
#include <sddl.h>
#endif

#include <filesystem>
#include <ostream>
#include <string>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "install/client_install.h"
#include "os/folder_rights.h"

namespace qv {
namespace {

constexpr unsigned kAdd = kRightWrite | kRightAppend;

struct VerdictCase {
  const char* fault;
  FolderRights rights;  // path unused
  bool install_folder;
  FolderVerdict expected;
};
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.fault; }

FolderRights Rights(bool owned_by_user, bool owner_trusted, unsigned others, bool root = false) {
  FolderRights r;
  r.owned_by_user = owned_by_user;
  r.owner_trusted = owner_trusted;
  r.others = others;
  r.volume_root = root;
  return r;
}

class FolderVerdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(FolderVerdicts, Judge) {
  EXPECT_EQ(JudgeFolderRights(GetParam().rights, GetParam().install_folder), GetParam().expected);
}

using V = FolderVerdict;
INSTANTIATE_TEST_SUITE_P(
    Table, FolderVerdicts,
    ::testing::Values(
        VerdictCase{"a private folder of ours is changed", Rights(true, true, 0), true, V::Trusted},
        VerdictCase{"one owned by SYSTEM and closed to others is refused", Rights(false, true, 0), true, V::Trusted},
        VerdictCase{"others adding files to the install folder is let pass", Rights(true, true, kRightWrite), true,
                    V::MakePrivate},
        VerdictCase{"others adding folders to the install folder is let pass", Rights(true, true, kRightAppend),
                    true, V::MakePrivate},
        VerdictCase{"others renaming the install folder is let pass", Rights(true, true, kRightDelete), true,
                    V::MakePrivate},
        VerdictCase{"others rewriting its rights is let pass", Rights(true, true, kRightChangeRights), true,
                    V::MakePrivate},
        VerdictCase{"others taking it over is let pass", Rights(true, true, kRightTakeOwnership), true,
                    V::MakePrivate},
        VerdictCase{"an open folder someone else owns is changed", Rights(false, true, kRightDelete), true,
                    V::Refuse},
        VerdictCase{"an untrusted owner's closed folder is trusted", Rights(false, false, 0), true, V::Refuse},
        VerdictCase{"adding beside our folder in a parent is refused", Rights(false, true, kAdd), false,
                    V::Trusted},
        VerdictCase{"deleting what a parent holds is let pass", Rights(true, true, kRightDeleteChild), false,
                    V::MakePrivate},
        VerdictCase{"renaming a parent is let pass", Rights(false, true, kRightDelete), false, V::Refuse},
        VerdictCase{"a root that Users may add to and 'delete' is refused",
                    Rights(false, true, kAdd | kRightDelete, true), false, V::Trusted},
        VerdictCase{"a root that others may delete entries of is trusted",
                    Rights(false, true, kRightDeleteChild, true), false, V::Refuse},
        VerdictCase{"a root as the install folder, open to others, is used",
                    Rights(false, true, kAdd, true), true, V::Refuse}),
    test::FaultName());

#ifdef _WIN32
// Everyone may change it, as a folder made by hand on a data drive may be.
bool OpenToEveryone(const std::string& folder) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &sd,
                                                           nullptr))
    return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  const std::u8string u8(folder.begin(), folder.end());
  const std::wstring path = std::filesystem::path(u8).wstring();
  const DWORD rc = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
  LocalFree(sd);
  return rc == ERROR_SUCCESS;
}

FolderVerdict VerdictNow(const std::string& folder) {
  const std::vector<FolderRights> chain = FolderChainRights(folder);
  return chain.empty() ? FolderVerdict::Trusted : JudgeFolderRights(chain.front(), true);
}

TEST(PrivateInstallFolder, AnOpenFolderOfOursIsMadePrivateWithWhatItHolds) {
  test::TempDir dir;
  const std::string folder = dir.File("标准版");
  const std::string client = folder + "\\Client";
  std::filesystem::create_directories(test::PathFromUtf8(client));
  ASSERT_TRUE(OpenToEveryone(folder));
  if (VerdictNow(folder) != FolderVerdict::MakePrivate) GTEST_SKIP() << "this system kept the folder closed";
  RequirePrivateInstallFolder(folder);
  EXPECT_EQ(VerdictNow(folder), FolderVerdict::Trusted);
  EXPECT_EQ(VerdictNow(client), FolderVerdict::Trusted) << "what it holds stayed open";
  RequirePrivateInstallFolder(folder);  // once private, nothing more to do
}
#endif

}  // namespace
}  // namespace qv
