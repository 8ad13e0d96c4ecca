/*
 * Letters and digits are tested against fixed ASCII ranges rather than the locale-dependent ctype
 * functions, so a name gets the same answer under every locale.
 */
#include "matfile/mat_names.h"

namespace matfile {

namespace {
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool is_valid_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength || !is_letter(name.front())) return false;
  for (char c : name) {
    if (!is_letter(c) && !is_digit(c) && c != '_') return false;
  }
  return true;
}

}  // namespace matfile
