/*
 * Tests how file identifiers are built and compared. The choice of interface is checked on made-up
 * lists, so those results do not depend on the machine, and the packing is checked down to the
 * bytes in the file. Tests that use the real interfaces or clock cannot know the exact answer:
 * they accept either outcome if it is consistent, or bracket the identifier between two clock
 * readings.
 */
#include "fiff/fiff_id.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "err/errors.h"
#include "fiff/fiff_compat.h"
#include "fiff/fiff_machid.h"

namespace {

fiffMachidIface iface(const char *name, std::initializer_list<unsigned char> addr, bool inet = true,
                      bool ok = true) {
  fiffMachidIface i;
  i.name = name;
  i.inet = inet;
  i.hwaddr_ok = ok;
  std::copy(addr.begin(), addr.end(), i.hwaddr);
  return i;
}

const std::initializer_list<unsigned char> kA = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
const std::initializer_list<unsigned char> kB = {0x02, 0x42, 0xac, 0x11, 0x00, 0x02};
// The first byte has its top bit set, so the packed first word is negative as an int32_t; this is
// why the expected value in the table needs a cast.
const std::initializer_list<unsigned char> kC = {0xf0, 0xde, 0xf1, 0x23, 0x45, 0x67};
const std::initializer_list<unsigned char> kZero = {0, 0, 0, 0, 0, 0};

struct ChoiceCase {
  const char *what;
  std::vector<fiffMachidIface> ifaces;
  bool found;
  // The expected words, first address byte highest: kA gives 0x001a2b3c from its first four bytes
  // and 0x4d5e0000 from the last two, which fill the upper half.
  int32_t w0, w1;
};

// gtest finds this by its name and prints the description instead of the raw bytes of the case.
void PrintTo(const ChoiceCase &c, std::ostream *os) { *os << c.what; }

class MachidChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(MachidChoice, PicksEth0OrElseTheLastQualifyingInterface) {
  const ChoiceCase &c = GetParam();
  // Starting from 7 shows that a failed choice really writes 0 to both words.
  int id[2] = {7, 7};
  EXPECT_EQ(fiff_machid_choose(c.ifaces, id), c.found) << c.what;
  EXPECT_EQ(id[0], c.w0) << c.what;
  EXPECT_EQ(id[1], c.w1) << c.what;
}

// Cases are named by index because the descriptions contain blanks and punctuation, which gtest
// does not allow in test names.
INSTANTIATE_TEST_SUITE_P(
    Table, MachidChoice,
    testing::Values(
        ChoiceCase{"eth0 second", {iface("wlan0", kC), iface("eth0", kA)}, true, 0x001a2b3c, 0x4d5e0000},
        ChoiceCase{"eth0 first stops the walk", {iface("eth0", kA), iface("wlan0", kC)}, true, 0x001a2b3c,
                   0x4d5e0000},
        ChoiceCase{"neither is eth0: the last", {iface("enp3s0", kA), iface("wlan0", kB)}, true, 0x0242ac11,
                   0x00020000},
        ChoiceCase{"only lo, all zero", {iface("lo", kZero)}, false, 0, 0},
        ChoiceCase{"empty list", {}, false, 0, 0},
        ChoiceCase{"failed query skipped", {iface("enp3s0", kA), iface("wlan0", kB, true, false)}, true,
                   0x001a2b3c, 0x4d5e0000},
        ChoiceCase{"non-Internet entry skipped, even eth0",
                   {iface("enp3s0", kA), iface("eth0", kB, false), iface("lo", kZero)}, true, 0x001a2b3c,
                   0x4d5e0000},
        ChoiceCase{"zero-address eth0 does not stop the walk", {iface("eth0", kZero), iface("wlan0", kB)}, true,
                   0x0242ac11, 0x00020000},
        ChoiceCase{"an alias of eth0 is not eth0", {iface("eth0:1", kA), iface("wlan0", kC)}, true,
                   static_cast<int32_t>(0xf0def123u), 0x45670000}),
    [](const testing::TestParamInfo<ChoiceCase> &info) { return std::to_string(info.index); });

// The identifier's eight machid bytes in the file are the address, then 0 0.
TEST(MachidPacking, FileBytesAreTheAddressThenTwoZeros) {
  const unsigned char addr[6] = {0xf0, 0xde, 0xf1, 0x23, 0x45, 0x67};
  fiffIdRec id{};
  fiff_machid_pack(addr, id.machid);
  // The tag borrows id as its data: five 4-byte words make the size 20, and the conversion changes
  // them in place.
  fiffTagRec tag{FIFF_FILE_ID, FIFFT_ID_STRUCT, 20, 0, &id};
  fiff_convert_tag_data(&tag, FIFFV_NATIVE_ENDIAN, FIFFV_BIG_ENDIAN);
  unsigned char file[20];
  std::memcpy(file, &id, 20);
  const unsigned char want[8] = {0xf0, 0xde, 0xf1, 0x23, 0x45, 0x67, 0, 0};
  // The first four bytes hold the version, so the machine words start at offset 4.
  EXPECT_EQ(std::memcmp(file + 4, want, 8), 0);
}

TEST(GetMachid, SystemAnswerIsConsistent) {
  int id[2] = {7, 7};
  // Without this, a message left by an earlier test could satisfy the failure branch.
  err_clear_error();
  if (fiff_get_machid(id) == 0) {
    EXPECT_TRUE(id[0] != 0 || id[1] != 0);
    // Six address bytes leave the lower half of the second word empty.
    EXPECT_EQ(id[1] & 0xffff, 0);
  } else {
    EXPECT_EQ(id[0], 0);
    EXPECT_EQ(id[1], 0);
    ASSERT_NE(err_get_error(), nullptr);
    const std::string mess = err_get_error();
    EXPECT_TRUE(mess == "No LAN interfaces with nonzero hardware address found" ||
                mess.rfind("open lan dev : ", 0) == 0 || mess.rfind("SIOCGIFCONF : ", 0) == 0)
        << mess;
  }
}

TEST(NewFileId, CarriesVersionMachineAndTime) {
  int machid[2];
  fiff_get_machid(machid);  // 0, 0 on failure, which new ids then carry too
  // The clock the identifier reads (time() may lag it by a tick).
  long before, after, usecs;
  ASSERT_EQ(fiff_get_time(&before, &usecs), 0);
  fiffIdRec id{};
  ASSERT_EQ(fiff_new_file_id(&id), 0);
  ASSERT_EQ(fiff_get_time(&after, &usecs), 0);
  EXPECT_EQ(id.version, 0x00010003);
  EXPECT_EQ(id.machid[0], machid[0]);
  EXPECT_EQ(id.machid[1], machid[1]);
  EXPECT_GE(id.time.secs, static_cast<int32_t>(before));
  EXPECT_LE(id.time.secs, static_cast<int32_t>(after));
  // Microseconds plus a random 0..999.
  EXPECT_GE(id.time.usecs, 0);
  // The random part is not carried into the seconds, so usecs can reach 1000998.
  EXPECT_LE(id.time.usecs, 999999 + 999);
}

TEST(NewFileId, AddsTheNextRandomNumberModuloAThousand) {
  // The same generator state twice: the random parts agree, so the
  // difference of the two usecs is the clock's difference alone.
  std::srand(12345);
  // This is the number the identifier will draw after the second seeding, provided nothing else
  // calls rand in between.
  const int r = std::rand() % 1000;
  std::srand(12345);
  long s0, u0;
  ASSERT_EQ(fiff_get_time(&s0, &u0), 0);
  fiffIdRec id{};
  ASSERT_EQ(fiff_new_file_id(&id), 0);
  long s1, u1;
  ASSERT_EQ(fiff_get_time(&s1, &u1), 0);
  const long clock_usecs = id.time.usecs - r;
  // Seconds and microseconds are joined before comparing, since the second may change between
  // readings. With a clock at 999900 and r at 500, usecs is 1000400, and taking r off gives back
  // 999900.
  const long long t = static_cast<long long>(id.time.secs) * 1000000 + clock_usecs;
  EXPECT_GE(t, static_cast<long long>(s0) * 1000000 + u0);
  EXPECT_LE(t, static_cast<long long>(s1) * 1000000 + u1);
}

TEST(IdMatch, AllFiveWordsMustAgree) {
  fiffIdRec a{0x00010003, {0x001a2b3c, 0x4d5e0000}, {1700000000, 5}};
  fiffIdRec same = a;
  EXPECT_EQ(fiff_id_match(&a, &a), 1);
  EXPECT_EQ(fiff_id_match(&a, &same), 1);
  // Each round changes one word of a fresh copy by 1, so a comparison that left out a word would
  // fail at that index.
  for (int field = 0; field < 5; field++) {
    fiffIdRec b = a;
    int32_t *words[5] = {&b.version, &b.machid[0], &b.machid[1], &b.time.secs, &b.time.usecs};
    *words[field] += 1;
    EXPECT_EQ(fiff_id_match(&a, &b), 0) << "word " << field;
  }
  EXPECT_EQ(fiff_id_match(nullptr, &same), 0);
  EXPECT_EQ(fiff_id_match(&same, nullptr), 0);
  // Two null pointers are equal as pointers but still do not count as a match.
  EXPECT_EQ(fiff_id_match(nullptr, nullptr), 0);
}

TEST(GetDate, SecondsAndMicroseconds) {
  const time_t before = time(nullptr);
  long date[2] = {-1, -1};
  ASSERT_EQ(fiff_get_date(date), 0);
  EXPECT_GE(date[0], static_cast<long>(before));
  EXPECT_LE(date[0], static_cast<long>(time(nullptr)));
  EXPECT_GE(date[1], 0);
  // Unlike an identifier's usecs, the date has no random part, so it stays below a full second.
  EXPECT_LT(date[1], 1000000);
}

}  // namespace
