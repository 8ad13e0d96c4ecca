#include "qav/qav_named_matrix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qav/qav_misc.h"

namespace {

using Names = std::vector<std::string>;

// An owned C name list built from the given names, released on scope exit.
struct List {
  char **list = nullptr;
  int n = 0;
  List() = default;
  List(std::initializer_list<const char *> names) {
    n = static_cast<int>(names.size());
    list = static_cast<char **>(std::calloc(n ? n : 1, sizeof(char *)));
    int k = 0;
    for (const char *s : names) list[k++] = qav_strdup(s);
  }
  List(const List &) = delete;
  List &operator=(const List &) = delete;
  ~List() { qav_free_name_list(list, n); }
};

// Takes over a list returned by the code under test and gives its names.
Names take(char **list, int n) {
  Names res;
  for (int k = 0; k < n; k++) res.push_back(list[k] ? list[k] : "<null>");
  qav_free_name_list(list, n);
  return res;
}

std::string take_string(char *s) {
  std::string res = s ? s : "<null>";
  std::free(s);
  return res;
}

TEST(NameListSplit, EmptyItemsYieldNoEntryAndBlanksStay) {
  struct Case {
    const char *text;
    Names names;
  } cases[] = {
      {":X::Y Z:", {"X", "Y Z"}},
      {"X", {"X"}},
      {" a : b ", {" a ", " b "}},
      {"", {}},
      {":::", {}},
      {nullptr, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "<null>");
    std::string before = c.text ? c.text : "";
    char *stale = nullptr;
    char **list = &stale;  // must be overwritten
    int n = -7;
    qav_string_to_name_list(c.text, &list, &n);
    if (c.names.empty()) {
      EXPECT_EQ(list, nullptr);
    }
    EXPECT_EQ(n, static_cast<int>(c.names.size()));
    EXPECT_EQ(take(list, n), c.names);
    if (c.text) {
      EXPECT_EQ(before, c.text);
    }
  }
}

TEST(NameListJoin, ColonsBetweenNamesOnly) {
  List one{"X"}, three{"X", "Y", "Z"}, middle_empty{"X", "", "Z"};
  EXPECT_EQ(take_string(qav_name_list_to_string(one.list, one.n)), "X");
  EXPECT_EQ(take_string(qav_name_list_to_string(three.list, three.n)), "X:Y:Z");
  char *joined = qav_name_list_to_string(middle_empty.list, middle_empty.n);
  ASSERT_STREQ(joined, "X::Z");
  // Exact allocation: the sum of (length + 1) over the names.
  EXPECT_EQ(std::strlen(joined) + 1, 1u + 1 + 0 + 1 + 1 + 1);
  char **list;
  int n;
  qav_string_to_name_list(joined, &list, &n);
  std::free(joined);
  EXPECT_EQ(take(list, n), (Names{"X", "Z"}));

  EXPECT_EQ(qav_name_list_to_string(nullptr, 3), nullptr);
  EXPECT_EQ(qav_name_list_to_string(three.list, 0), nullptr);
}

TEST(NameListDelete, RemovesEveryOccurrenceCaseSensitively) {
  List base{"X", "Y", "X", "Z"};
  struct Case {
    List del;
    Names left;
  };
  Case cases[] = {
      {{"X"}, {"Y", "Z"}},
      {{"x"}, {"X", "Y", "X", "Z"}},
      {{"Z", "Y", "X"}, {}},
      {{}, {"X", "Y", "X", "Z"}},
  };
  for (Case &c : cases) {
    char *stale = nullptr;
    char **res = &stale;
    int nres = -1;
    qav_delete_from_name_list(base.list, base.n, c.del.list, c.del.n, &res, &nres);
    EXPECT_EQ(nres, static_cast<int>(c.left.size()));
    if (c.left.empty()) {
      EXPECT_EQ(res, nullptr);
    }
    EXPECT_EQ(take(res, nres), c.left);
  }
  // The input stays as it was.
  EXPECT_STREQ(base.list[0], "X");
  EXPECT_STREQ(base.list[3], "Z");

  char **res = base.list;
  int nres = 5;
  qav_delete_from_name_list(nullptr, 0, base.list, base.n, &res, &nres);
  EXPECT_EQ(res, nullptr);
  EXPECT_EQ(nres, 0);
}

TEST(NameListMatch, SameNamesSameOrder) {
  List xy{"X", "Y"}, yx{"Y", "X"}, x{"X"};
  EXPECT_EQ(qav_name_list_match(nullptr, 3, nullptr, 5), 0);
  EXPECT_EQ(qav_name_list_match(xy.list, xy.n, xy.list, xy.n), 0);
  EXPECT_EQ(qav_name_list_match(xy.list, xy.n, yx.list, yx.n), 1);
  EXPECT_EQ(qav_name_list_match(xy.list, xy.n, nullptr, 0), 1);
  EXPECT_EQ(qav_name_list_match(xy.list, 1, x.list, x.n), 0);
  EXPECT_EQ(qav_name_list_match(xy.list, xy.n, x.list, x.n), 1);
}

TEST(NameListFind, FirstExactMatch) {
  List names{"A", "", "B", "A", "a"};
  EXPECT_EQ(qav_find_in_name_list(names.list, names.n, "A"), 0);
  EXPECT_EQ(qav_find_in_name_list(names.list, names.n, "B"), 2);
  EXPECT_EQ(qav_find_in_name_list(names.list, names.n, "a"), 4);
  EXPECT_EQ(qav_find_in_name_list(names.list, names.n, "A "), -1);
  EXPECT_EQ(qav_find_in_name_list(names.list, names.n, ""), -1);
  EXPECT_EQ(qav_find_in_name_list(names.list, names.n, nullptr), -1);
  EXPECT_EQ(qav_find_in_name_list(names.list, 0, "A"), -1);
  EXPECT_EQ(qav_find_in_name_list(names.list, -1, "A"), -1);
  EXPECT_EQ(qav_find_in_name_list(nullptr, 5, "A"), -1);
}

TEST(NameListCopy, DupAndMergeMakeFreshCopies) {
  List x{"X"}, yz{"Y", "Z"};
  EXPECT_EQ(qav_merge_name_lists(nullptr, 0, nullptr, 0), nullptr);
  EXPECT_EQ(qav_dup_name_list(nullptr, 3), nullptr);
  EXPECT_EQ(qav_dup_name_list(yz.list, 0), nullptr);

  char **xx = qav_merge_name_lists(x.list, x.n, x.list, x.n);
  ASSERT_NE(xx, nullptr);
  EXPECT_NE(xx[0], x.list[0]);
  EXPECT_NE(xx[0], xx[1]);
  EXPECT_EQ(take(xx, 2), (Names{"X", "X"}));
  EXPECT_EQ(take(qav_merge_name_lists(yz.list, yz.n, x.list, x.n), 3), (Names{"Y", "Z", "X"}));
  EXPECT_EQ(take(qav_merge_name_lists(nullptr, 0, x.list, x.n), 1), (Names{"X"}));

  char **dup = qav_dup_name_list(yz.list, yz.n);
  ASSERT_NE(dup, nullptr);
  EXPECT_NE(dup[1], yz.list[1]);
  EXPECT_EQ(take(dup, 2), (Names{"Y", "Z"}));
}

TEST(NameListFree, ToleratesNullEntriesAndEmptyLists) {
  char **list = static_cast<char **>(std::calloc(3, sizeof(char *)));
  list[1] = qav_strdup("Y");
  qav_free_name_list(list, 3);  // LeakSanitizer checks that all went
  qav_free_name_list(nullptr, 4);
}

fiffChInfoRec channel(const char *name) {
  fiffChInfoRec ch{};
  std::strncpy(ch.ch_name, name, sizeof(ch.ch_name) - 1);
  return ch;
}

TEST(ChannelNames, JoinThenSplit) {
  fiffChInfoRec chs[] = {channel("EEG 001"), channel(""), channel("EEG 002"), channel("A:B")};
  EXPECT_EQ(take_string(qav_channel_names_to_string(chs, 3)), "EEG 001::EEG 002");
  EXPECT_EQ(qav_channel_names_to_string(chs, 0), nullptr);

  char **list;
  int n;
  qav_channel_names_to_name_list(chs, 3, &list, &n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(take(list, n), (Names{"EEG 001", "EEG 002"}));
  qav_channel_names_to_name_list(chs, 4, &list, &n);
  EXPECT_EQ(take(list, n), (Names{"EEG 001", "EEG 002", "A", "B"}));
  qav_channel_names_to_name_list(chs, 0, &list, &n);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(n, 0);
}

TEST(ChannelNames, UnterminatedNameFieldIsReadToItsEndOnly) {
  fiffChInfoRec chs[2] = {};
  std::memset(chs[0].ch_name, 'M', sizeof(chs[0].ch_name));
  chs[1].scanNo = 0x41414141;  // the bytes behind the field must not join in
  std::strcpy(chs[1].ch_name, "N");
  EXPECT_EQ(take_string(qav_channel_names_to_string(chs, 2)), std::string(16, 'M') + ":N");
}

}  // namespace
