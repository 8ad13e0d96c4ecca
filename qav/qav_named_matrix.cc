// Name lists: separately malloc'ed names in a malloc'ed pointer array, passed
// beside their count. Nothing here reports errors; when memory runs out a
// result is null (or an empty list) and nothing half-built is left behind.
#include "qav/qav_named_matrix.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "qav/qav_misc.h"

namespace {

// A fresh list of copies of names (a null name stays null), or null when
// names is empty or memory runs out.
char **copy_names(const std::vector<const char *> &names) {
  if (names.empty()) return nullptr;
  auto list = static_cast<char **>(std::calloc(names.size(), sizeof(char *)));
  if (list == nullptr) return nullptr;
  for (size_t k = 0; k < names.size(); k++) {
    list[k] = qav_strdup(names[k]);
    if (names[k] != nullptr && list[k] == nullptr) {
      qav_free_name_list(list, static_cast<int>(k));
      return nullptr;
    }
  }
  return list;
}

// The names joined by single colons, in a block of exactly the sum of
// (length + 1) bytes; null for no names or when memory runs out.
char *join_names(const std::vector<std::string_view> &names) {
  if (names.empty()) return nullptr;
  size_t total = 0;
  for (std::string_view n : names) total += n.size() + 1;
  auto res = static_cast<char *>(std::malloc(total));
  if (res == nullptr) return nullptr;
  char *p = res;
  for (size_t k = 0; k < names.size(); k++) {
    if (k > 0) *p++ = ':';
    std::memcpy(p, names[k].data(), names[k].size());
    p += names[k].size();
  }
  *p = '\0';
  return res;
}

std::string_view name_of(const char *s) { return s ? std::string_view(s) : std::string_view(); }

// A channel name may fill its whole field without a NUL when it comes from a
// damaged file: never look past the field.
std::string_view channel_name(const fiffChInfoRec &ch) {
  return std::string_view(ch.ch_name, strnlen(ch.ch_name, sizeof(ch.ch_name)));
}

bool same_name(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

}  // namespace

void qav_free_name_list(char **list, int nlist) {
  if (list == nullptr || nlist == 0) return;
  for (int k = 0; k < nlist; k++) std::free(list[k]);
  std::free(list);
}

char **qav_dup_name_list(char **list, int nlist) {
  if (list == nullptr || nlist <= 0) return nullptr;
  try {
    return copy_names(std::vector<const char *>(list, list + nlist));
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

char **qav_merge_name_lists(char **list1, int nlist1, char **list2, int nlist2) {
  // The caller counts on nlist1 + nlist2 entries: a null list contributes
  // null entries rather than a shorter array.
  try {
    std::vector<const char *> names;
    for (int k = 0; k < nlist1; k++) names.push_back(list1 ? list1[k] : nullptr);
    for (int k = 0; k < nlist2; k++) names.push_back(list2 ? list2[k] : nullptr);
    return copy_names(names);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

void qav_delete_from_name_list(char **list1, int nlist1, char **list2, int nlist2, char ***resp,
                               int *nresp) {
  *resp = nullptr;
  *nresp = 0;
  if (list1 == nullptr || nlist1 <= 0) return;
  try {
    // Every occurrence goes, and so do null entries of list1.
    std::vector<const char *> kept;
    for (int k = 0; k < nlist1; k++) {
      const char *name = list1[k];
      if (name == nullptr) continue;
      bool deleted = false;
      for (int j = 0; list2 != nullptr && j < nlist2 && !deleted; j++)
        deleted = list2[j] != nullptr && std::strcmp(name, list2[j]) == 0;
      if (!deleted) kept.push_back(name);
    }
    char **res = copy_names(kept);
    if (res == nullptr) return;
    *resp = res;
    *nresp = static_cast<int>(kept.size());
  } catch (const std::bad_alloc &) {
  }
}

int qav_name_list_match(char **list1, int nlist1, char **list2, int nlist2) {
  if (list1 == nullptr && list2 == nullptr) return 0;
  if (list1 == nullptr || list2 == nullptr || nlist1 != nlist2) return 1;
  for (int k = 0; k < nlist1; k++)
    if (!same_name(list1[k], list2[k])) return 1;
  return 0;
}

int qav_find_in_name_list(char **list, int nlist, const char *what) {
  if (list == nullptr || nlist <= 0 || what == nullptr || *what == '\0') return -1;
  for (int k = 0; k < nlist; k++)
    if (list[k] != nullptr && std::strcmp(list[k], what) == 0) return k;
  return -1;
}

char *qav_name_list_to_string(char **list, int nlist) {
  if (list == nullptr || nlist <= 0) return nullptr;
  try {
    std::vector<std::string_view> names;
    for (int k = 0; k < nlist; k++) names.push_back(name_of(list[k]));
    return join_names(names);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

char *qav_channel_names_to_string(fiffChInfo chs, int nch) {
  if (chs == nullptr || nch < 1) return nullptr;
  try {
    std::vector<std::string_view> names;
    for (int k = 0; k < nch; k++) names.push_back(channel_name(chs[k]));
    return join_names(names);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

void qav_string_to_name_list(const char *s, char ***listp, int *nlistp) {
  *listp = nullptr;
  *nlistp = 0;
  if (s == nullptr || *s == '\0') return;
  try {
    // Cut a working copy at every colon; runs of colons yield no entry.
    std::string work(s);
    std::vector<const char *> tokens;
    for (size_t k = 0; k < work.size(); k++) {
      if (work[k] == ':') {
        work[k] = '\0';
      } else if (k == 0 || work[k - 1] == '\0') {
        tokens.push_back(work.data() + k);
      }
    }
    char **list = copy_names(tokens);
    if (list == nullptr) return;
    *listp = list;
    *nlistp = static_cast<int>(tokens.size());
  } catch (const std::bad_alloc &) {
  }
}

void qav_channel_names_to_name_list(fiffChInfo chs, int nch, char ***listp, int *nlistp) {
  // Exactly what join and split give: empty names vanish, a colon splits.
  char *joined = qav_channel_names_to_string(chs, nch);
  qav_string_to_name_list(joined, listp, nlistp);
  std::free(joined);
}
