// The rights a folder's security descriptor gives to others than the user and the trusted.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/case_name.h"
#include "os/folder_rights.h"
#include "os/win32/win32_rights.h"

namespace qv {
namespace {

// The rows for another user differ from this SID in the last number alone, 1002 for 1001, so a
// match on the shared part would be caught.
const std::wstring kUser = L"S-1-5-21-1-2-3-1001";
constexpr unsigned kAdd = kRightWrite | kRightAppend;
constexpr unsigned kAll = kAdd | kRightDeleteChild | kRightDelete | kRightChangeRights | kRightTakeOwnership;

// others is the union of rights granted to anyone but the user and the trusted accounts. Ownership
// is judged apart from it: a foreign owner with no entry of its own gives owner_trusted false and
// others 0.
struct DaclCase {
  const char* fault;
  std::wstring sddl;  // "U" stands for the user's SID
  bool owned_by_user;
  bool owner_trusted;
  unsigned others;
};
// googletest finds this by argument-dependent lookup and prints the fault for a failing row.
void PrintTo(const DaclCase& c, std::ostream* os) { *os << c.fault; }

class FolderDacls : public ::testing::TestWithParam<DaclCase> {};

TEST_P(FolderDacls, GiveOthersTheirRights) {
  std::wstring sddl = GetParam().sddl;
  // The leading semicolon keeps BU, AU and IU untouched, since their U follows another letter. The
  // loop ends because the inserted SID ends in a digit and so makes no new match.
  for (size_t at; (at = sddl.find(L";U)")) != std::wstring::npos;) sddl.replace(at + 1, 1, kUser);
  for (size_t at; (at = sddl.find(L"O:U")) != std::wstring::npos;) sddl.replace(at + 2, 1, kUser);
  const FolderRights rights = win32::RightsInDescriptor(sddl, kUser);
  EXPECT_EQ(rights.owned_by_user, GetParam().owned_by_user);
  EXPECT_EQ(rights.owner_trusted, GetParam().owner_trusted);
  EXPECT_EQ(rights.others, GetParam().others);
}

// Inherit-only entries (IO) do not apply to the folder itself, so they add nothing. Deny entries
// are not subtracted: a deny followed by a grant of FA to the same group still gives kAll, erring
// towards open. A descriptor with no list grants everything, hence kAll for a bare owner. The
// masks 0x1301bf and 0x1301ff differ only in 0x40, the bit that the row for deleting entries ties
// to kRightDeleteChild, so only the second expects that right.
INSTANTIATE_TEST_SUITE_P(
    Table, FolderDacls,
    ::testing::Values(
        DaclCase{"our private folder looks open", L"O:UD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;U)", true,
                 true, 0},
        DaclCase{"a folder made in Explorer on a data drive looks closed",
                 L"O:UD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1301bf;;;AU)(A;OICIID;0x1200a9;;;BU)",
                 true, true, kAdd | kRightDelete},
        DaclCase{"the system drive's root looks deletable",
                 L"O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;;0x4;;;AU)"
                 L"(A;OICIIO;SDGXGWGR;;;AU)(A;OICIIO;GA;;;CO)",
                 false, true, kRightAppend},
        DaclCase{"entries only for what it holds count for it", L"O:UD:(A;OICIIO;FA;;;WD)", true, true, 0},
        DaclCase{"a deny entry hides what another grants", L"O:UD:(D;;FA;;;WD)(A;;FA;;;WD)", true, true, kAll},
        DaclCase{"another user's full control is missed", L"O:UD:(A;;FA;;;S-1-5-21-1-2-3-1002)", true, true, kAll},
        DaclCase{"generic write for Users is missed", L"O:UD:(A;;GW;;;BU)", true, true, kAdd},
        DaclCase{"generic all for interactive users is missed", L"O:UD:(A;;GA;;;IU)", true, true, kAll},
        DaclCase{"deleting entries alone is missed", L"O:UD:(A;;0x40;;;AU)", true, true, kRightDeleteChild},
        DaclCase{"changing rights or owner is missed", L"O:UD:(A;;WDWO;;;WD)", true, true,
                 kRightChangeRights | kRightTakeOwnership},
        DaclCase{"another user as owner is trusted", L"O:S-1-5-21-1-2-3-1002D:P(A;;FA;;;U)", false, false, 0},
        DaclCase{"TrustedInstaller as owner is not trusted",
                 L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
                 L"D:(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)",
                 false, true, 0},
        DaclCase{"the owner's own entries count as others'", L"O:UD:(A;;FA;;;S-1-3-4)(A;;FA;;;S-1-3-0)", true, true, 0},
        DaclCase{"no list at all looks closed", L"O:U", true, true, kAll},
        DaclCase{"wine's view of a folder every user may write is closed",
                 L"O:UG:S-1-5-21-0-0-0-513D:(A;OICI;FA;;;SY)(A;OICI;FA;;;U)(A;OICI;0x1301ff;;;WD)", true, true,
                 kAdd | kRightDeleteChild | kRightDelete},
        DaclCase{"wine's view of a folder others only read is open",
                 L"O:UG:S-1-5-21-0-0-0-513D:(A;OICI;FA;;;SY)(A;OICI;FA;;;U)(A;OICI;0x1200a9;;;WD)", true, true, 0}),
    test::FaultName());

}  // namespace
}  // namespace qv
