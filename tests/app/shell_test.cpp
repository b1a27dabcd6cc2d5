/*
 * Checks IsWebAddress, the filter that tells web addresses from programs, files and other schemes,
 * against a table of addresses to accept or refuse.
 */
#include <gtest/gtest.h>

#include "common/case_name.h"
#include "ui/shell.h"

namespace qv {
namespace {

struct AddressCase {
  const char* fault;
  const char* address;
  bool web;
};

class WebAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(WebAddress, OnlyHttpAddressesReachTheShell) {
  EXPECT_EQ(IsWebAddress(GetParam().address), GetParam().web);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, WebAddress,
    ::testing::Values(
        AddressCase{"vendor home page refused", "http://www.quorvane.com", true},
        AddressCase{"https refused", "HTTPS://www.quorvane.com/", true},
        AddressCase{"local program opened", "C:\\Windows\\System32\\calc.exe", false},
        AddressCase{"file address opened", "file:///etc/passwd", false},
        AddressCase{"other scheme handed on", "javascript:alert(1)", false},
        AddressCase{"blank lets a shell split it", "http://a.com/ & calc", false},
        AddressCase{"quote breaks out of quoting", "http://a.com/\"x", false},
        AddressCase{"control character passed on", "http://a.com/\n", false},
        AddressCase{"address without host", "http:///path", false},
        AddressCase{"bare scheme", "http://", false}),
    test::FaultName());

}  // namespace
}  // namespace qv
