// Bad-channel lists inside FIFF files: writing the block, reading it back,
// and replacing the list of an existing file in place.
//
// The in-place update changes a file only through steps that can be undone:
// the new list is inserted first (appended at the end of the file and
// linked in with one header write), then each earlier name tag is turned
// into a free block by rewriting its header. When a step fails, the headers
// already rewritten get their kind back, the insertion is unlinked and cut
// off, and the file holds its earlier list again. When the unlinking fails as
// well, the insertion stays: the chain stays whole and leads to the new list.
#include "qav/qav_process_bads.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/checked.h"
#include "base/handles.h"
#include "base/stream_length.h"
#include "err/errors.h"
#include "fiff/fiff_compat.h"
#include "fiff/fiff_dir_tree.h"
#include "fiff/fiff_file_edit.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_insert.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_open.h"
#include "fiff/fiff_tag_data.h"
#include "fiff/fiff_tag_view.h"
#include "qav/qav_internal.h"
#include "qav/qav_named_matrix.h"
#include "qav/qav_named_matrix_internal.h"
#include "qav/qav_read_forward_solution.h"

namespace {

using fiff::FiffFilePtr;
using base::MallocPtr;
using fiff::OwnedTag;
using qav::first_block;

// The text form of a list and the three tags of its block, which point
// into it (and into the block kind held here).
struct ListBlock {
  MallocPtr<char> text;
  fiff_int_t kind = FIFFB_QAV_BAD_CHANNELS;
  fiffTagRec tags[3] = {};

  // 0, or -1 with a message.
  int make(char **list, int nlist) {
    text.reset(qav_name_list_to_string(list, nlist));
    fiff_int_t size;
    if (!text || !base::checked_narrow(std::strlen(text.get()), &size)) {
      err_set_error("Cannot make the text of the bad channel list.");
      return -1;
    }
    tags[0] = {FIFF_BLOCK_START, FIFFT_INT, 4, FIFFV_NEXT_SEQ, &kind};
    tags[1] = {FIFF_QAV_BAD_CHANNEL_NAMES, FIFFT_STRING, size, FIFFV_NEXT_SEQ, text.get()};
    tags[2] = {FIFF_BLOCK_END, FIFFT_INT, 4, FIFFV_NEXT_SEQ, &kind};
    return 0;
  }
  fiffTag names() { return &tags[1]; }
};

// ---- Checking the names ------------------------------------------------------

bool has_channel(const fiffChInfoRec *chs, int nch, const char *name) {
  for (int k = 0; k < nch; k++)
    if (std::strcmp(chs[k].ch_name, name) == 0) return true;
  return false;
}

// Every name must be a MEG or an EEG channel of the file; a file whose
// channels cannot be read, or that has neither, checks nothing.
int check_names(const char *name, char **list, int nlist) {
  fiffChInfo meg = nullptr, eeg = nullptr;
  int nmeg = 0, neeg = 0;
  if (qav_read_meg_eeg_ch_info(name, &meg, &nmeg, &eeg, &neeg, nullptr, nullptr) != 0) return 0;
  MallocPtr<fiffChInfoRec> meg_owner(meg), eeg_owner(eeg);
  if (nmeg + neeg == 0) return 0;
  for (int k = 0; k < nlist; k++) {
    if (!has_channel(meg, nmeg, list[k]) && !has_channel(eeg, neeg, list[k])) {
      err_printf_set_error("No channel called <%s> in the data file\n", list[k]);
      return -1;
    }
  }
  return 0;
}

// ---- Where the list goes -------------------------------------------------------

struct Plan {
  int where = -1;          // the entry the new tags follow
  bool new_block = false;  // the three tags of a block, or the name tag alone
  std::vector<long> old_names;  // positions of the earlier name tags
};

int block_kind(fiffFile file, const fiffDirEntryRec &e, fiffTag tag, fiff_int_t *kind) {
  if (fiff_read_this_tag(file->fd, e.pos, tag) < 0) return -1;
  return fiff_tag_get_int(tag, e.pos, kind);
}

// Reads the directory only: the name tags to free, and with insert the
// insertion point, right after the first bad-channel block's start, or else
// after the entry before the first end of a measurement info block, both
// among the entries of the block tree.
int make_plan(fiffFile file, bool insert, Plan *plan) {
  OwnedTag tag;
  int bad_start = -1, meas_end = -1;
  // The list is read back through the block tree, which ends where a block
  // end too many closes the file's outermost block: nothing after that is a
  // place for it.
  const int reach = file->dirtree != nullptr ? file->dirtree->nent_tree : 0;
  for (int k = 0; k < file->nent - 1; k++) {
    const fiffDirEntryRec &e = file->dir[k];
    fiff_int_t kind;
    if (e.kind == FIFF_QAV_BAD_CHANNEL_NAMES) {
      plan->old_names.push_back(e.pos);
    } else if (!insert || bad_start >= 0 || k >= reach) {
      continue;
    } else if (e.kind == FIFF_BLOCK_START) {
      if (block_kind(file, e, &tag, &kind) != 0) return -1;
      if (kind == FIFFB_QAV_BAD_CHANNELS) bad_start = k;
    } else if (e.kind == FIFF_BLOCK_END && meas_end < 0) {
      if (block_kind(file, e, &tag, &kind) != 0) return -1;
      if (kind == FIFFB_MEAS_INFO) meas_end = k;
    }
  }
  if (!insert) return 0;
  if (bad_start >= 0) {
    plan->where = bad_start;
  } else if (meas_end > 0) {
    plan->where = meas_end - 1;
    plan->new_block = true;
  } else {
    err_set_error("No insertion position found.");
    return -1;
  }
  return 0;
}

// ---- Steps that can be undone -----------------------------------------------

// Gives the tag at pos the kind to, when it is of the kind from: 1 when it
// did (the write may have failed all the same), 0 when it is of another
// kind, -1 when the header could not be read.
int change_kind(FILE *fd, long pos, fiff_int_t from, fiff_int_t to, int *wrote) {
  fiffTagRec header = {0, 0, 0, 0, nullptr};
  *wrote = 0;
  if (fiff_read_tag_header(fd, pos, &header) < 0) return -1;
  if (header.kind != from) return 0;
  header.kind = to;
  *wrote = 1;
  return fiff_rewrite_tag_header(fd, pos, &header);
}

// What the update has changed so far, and how to take it back.
struct Changes {
  bool inserted = false;
  long anchor_pos = 0;
  fiff_int_t anchor_next = 0;  // the anchor's link before the insertion
  long old_end = 0;
  std::vector<long> freed;

  // Best effort: the message of the failure that led here stays.
  void undo(FILE *fd) {
    std::string message;
    try {
      message = err_get_error() ? err_get_error() : "";
    } catch (const std::bad_alloc &) {
    }
    int wrote;
    if (inserted) {
      // The insertion is cut off only once the anchor leads past it again:
      // cut off while still linked, it would end the chain at the anchor and
      // hide every tag after it. Left in place, it keeps the chain whole.
      fiffTagRec anchor = {0, 0, 0, 0, nullptr};
      if (fiff_read_tag_header(fd, anchor_pos, &anchor) >= 0) {
        anchor.next = anchor_next;
        if (fiff_rewrite_tag_header(fd, anchor_pos, &anchor) == 0)
          (void)fiff_truncate_file(fileno(fd), (off_t)old_end);
      }
    }
    for (long pos : freed)
      (void)change_kind(fd, pos, FIFF_FREE_BLOCK, FIFF_QAV_BAD_CHANNEL_NAMES, &wrote);
    err_set_error(message.c_str());
  }
};

// Inserts the new list where the plan says; on failure the file is as it
// was (fiff_insert_after cuts off what it appended).
int insert_list(fiffFile file, const Plan &plan, ListBlock *block, Changes *changes) {
  FILE *fd = file->fd;
  fiffTagRec anchor = {0, 0, 0, 0, nullptr};
  changes->anchor_pos = file->dir[plan.where].pos;
  if (fiff_read_tag_header(fd, changes->anchor_pos, &anchor) < 0) return -1;
  const long long end = base::stream_length(fd);
  if (end < 0 || !base::checked_narrow(end, &changes->old_end)) {
    err_set_sys_error("fseek");
    return -1;
  }
  changes->anchor_next = anchor.next;
  fiffTag tags = plan.new_block ? block->tags : block->names();
  if (fiff_insert_after(file, plan.where, tags, plan.new_block ? 3 : 1) != 0) return -1;
  changes->inserted = true;
  return 0;
}

// Turns the earlier name tags into free blocks: type, size, data and link
// stay. A position whose tag is no name tag (a directory that lies) is
// left alone.
int free_old_names(FILE *fd, const std::vector<long> &positions, Changes *changes) {
  for (long pos : positions) {
    int wrote;
    const int res = change_kind(fd, pos, FIFF_QAV_BAD_CHANNEL_NAMES, FIFF_FREE_BLOCK, &wrote);
    if (wrote) changes->freed.push_back(pos);
    if (res != 0) return -1;
  }
  return 0;
}

}  // namespace

int qav_write_bad_channel_list(FILE *out, char **list, int nlist) {
  if (nlist <= 0) return 0;
  if (qav::storable_names(list, nlist) != 0) return -1;
  ListBlock block;
  if (block.make(list, nlist) != 0) return -1;
  for (fiffTagRec &tag : block.tags)
    if (fiff_write_tag(out, &tag) < 0) return -1;
  return 0;
}

namespace {

int add_replace(const char *name, char **list, int nlist) {
  const bool insert = nlist > 0;
  if (insert) {
    bool complete = list != nullptr;
    for (int k = 0; complete && k < nlist; k++) complete = list[k] != nullptr;
    if (!complete) {
      err_set_error("No bad channel list to write.");
      return -1;
    }
    // A name the file cannot give back is refused even when a channel of
    // the file bears it.
    if (qav::storable_names(list, nlist) != 0) return -1;
    if (check_names(name, list, nlist) != 0) return -1;
  }
  ListBlock block;
  if (insert && block.make(list, nlist) != 0) return -1;

  // Everything that can refuse the update is settled on the file opened for
  // reading, before update mode changes a byte.
  {
    FiffFilePtr file(fiff_open(name));
    if (!file) return -1;
    Plan plan;
    if (make_plan(file.get(), insert, &plan) != 0) return -1;
    if (!insert && plan.old_names.empty()) return 0;  // nothing to remove
  }
  FiffFilePtr file(fiff_open_update(name));
  if (!file) return -1;
  Plan plan;
  if (make_plan(file.get(), insert, &plan) != 0) return -1;
  Changes changes;
  changes.freed.reserve(plan.old_names.size());  // nothing is allocated once writing starts
  if (insert && insert_list(file.get(), plan, &block, &changes) != 0) return -1;
  if (free_old_names(file->fd, plan.old_names, &changes) != 0) {
    changes.undo(file->fd);
    return -1;
  }
  return 0;
}

}  // namespace

int qav_add_replace_bad_channel_list(const char *name, char **list, int nlist) {
  try {
    return add_replace(name, list, nlist);
  } catch (const std::bad_alloc &) {
    err_set_error("qav_add_replace_bad_channel_list: memory allocation failed.");
    return -1;
  }
}

int qav_read_bad_channel_list_from_node(fiffFile in, fiffDirNode node, char ***listp,
                                        int *nlistp) {
  char **list = nullptr;
  int nlist = 0;
  if (node == nullptr && in != nullptr) node = in->dirtree;
  fiffDirNode block =
      in != nullptr && node != nullptr ? first_block(node, FIFFB_QAV_BAD_CHANNELS) : nullptr;
  // Without a name tag the lookup's message stays, but there is simply no
  // list; a tag without data holds none either.
  fiff::TagPtr tag(block != nullptr ? fiff_dir_tree_get_tag(in, block, FIFF_QAV_BAD_CHANNEL_NAMES)
                                     : nullptr);
  if (tag) {
    try {
      const std::string text(fiff::TagView::host(tag.get(), 0).string());
      qav_string_to_name_list(text.c_str(), &list, &nlist);
    } catch (const std::bad_alloc &) {
    }
  }
  *listp = list;
  *nlistp = nlist;
  return 0;
}

int qav_read_bad_channel_list(const char *name, char ***listp, int *nlistp) {
  FiffFilePtr in(fiff_open(name));
  if (!in) return -1;
  return qav_read_bad_channel_list_from_node(in.get(), nullptr, listp, nlistp);
}
