/*
 * Turns the flat tag directory of an open file into a tree of nested blocks, and searches, prints,
 * copies and frees such trees. A builder walks the directory once, keeping unfinished blocks on a
 * stack; closing a block moves its collected entries and children into its node and hands the node
 * to the block around it. Nodes own their id, entry list and children, but point into the file's
 * directory for their full span, so that directory must outlive the tree. Searches return pointers
 * to nodes the tree still owns.
 */
#include "fiff_dir_tree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "err/errors.h"
#include "fiff/fiff_file_edit.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_tag_view.h"
#include "fiff_explain.h"
#include "fiff_id.h"
#include "fiff_io.h"
#include "fiff_writes.h"

namespace {

using fiff::OwnedTag;
using fiff::TagView;

// Uses malloc because the tree is released with free. An empty vector gives null, which goes with
// a count of zero in the node.
template <typename T>
T *copy_to_heap(const std::vector<T> &v) {
  if (v.empty()) return nullptr;
  T *p = static_cast<T *>(std::malloc(v.size() * sizeof(T)));
  if (p == nullptr) throw std::bad_alloc();
  std::memcpy(p, v.data(), v.size() * sizeof(T));
  return p;
}

// Builds the tree in one pass over the directory with a stack of open blocks,
// so that nested spans are not walked again once per level and each node's
// dir holds only its own entries. Tags are read in file order, exactly as a
// recursive walk would read them, so the first unreadable tag is the same.
class TreeBuilder {
 public:
  explicit TreeBuilder(fiffFile file) : file_(file) {}
  // Cleans up after an error return or an exception in build, when blocks are still on the stack.
  // After a success the stack is empty and root_ is null, so nothing is freed.
  ~TreeBuilder() {
    for (Open &o : open_) discard(o);
    fiff_dir_tree_free(root_);
  }
  TreeBuilder(const TreeBuilder &) = delete;
  TreeBuilder &operator=(const TreeBuilder &) = delete;

  // The root, or null with a message.
  fiffDirNode build() {
    const fiffDirEntry dir = file_->dir;
    const int nent = file_->nent;
    // Entry 0 opens the root whatever its kind, which is why the loop starts at 1. It is not added
    // to the root's own entries.
    if (open_node(0) != 0) return nullptr;
    int k = 1;
    // A block end that closes the root empties the stack and stops the walk, even if entries
    // follow.
    for (; k < nent && !open_.empty(); k++) {
      const fiffDirEntryRec &e = dir[k];
      if (e.kind == FIFF_BLOCK_START) {
        // The stack also holds the root, so the root plus FIFF_MAX_BLOCK_DEPTH nested blocks are
        // accepted. This also bounds the recursion of the functions that walk the tree later.
        if (open_.size() > FIFF_MAX_BLOCK_DEPTH) {
          err_printf_set_error("Blocks nested too deeply in %s",
                               file_->file_name ? file_->file_name : "(unnamed file)");
          return nullptr;
        }
        if (open_node(k) != 0) return nullptr;
      } else if (e.kind == FIFF_BLOCK_END) {
        close_node(k);
      } else if (e.kind == -1) {
        break;
      } else if (add_entry(e) != 0) {
        return nullptr;
      }
    }
    // The terminating entry, or the last one of the directory, ends every
    // block still open.
    const int last = k < nent ? k : nent - 1;
    while (!open_.empty()) close_node(last);
    // Clearing root_ passes the tree to the caller; otherwise the destructor would free it.
    fiffDirNode root = root_;
    root_ = nullptr;
    return root;
  }

 private:
  // An unfinished block. Its entries and children stay in the vectors until close_node, so the
  // node's own dir and children are null while it is on the stack.
  struct Open {
    fiffDirNode node;
    int start;
    std::vector<fiffDirEntryRec> dir;
    std::vector<fiffDirNode> children;
  };

  static void discard(Open &o) {
    for (fiffDirNode c : o.children) fiff_dir_tree_free(c);
    std::free(o.node->id);
    std::free(o.node);
  }

  int read_tag(const fiffDirEntryRec &e) { return fiff_read_this_tag(file_->fd, e.pos, &tag_); }

  // Identifiers are copied out, since the one buffer is reused.
  int read_id(const fiffDirEntryRec &e, fiffId *id) {
    // The old id is freed only once the new one has been read and allocated, so a failure leaves
    // the node's id valid.
    fiffIdRec rec;
    if (read_tag(e) < 0 || !TagView::host(&tag_, e.pos).read(0, &rec)) return -1;
    fiffId copy = static_cast<fiffId>(std::malloc(sizeof(fiffIdRec)));
    if (copy == nullptr) throw std::bad_alloc();
    *copy = rec;
    std::free(*id);
    *id = copy;
    return 0;
  }

  int open_node(int start) {
    fiffDirNode node = static_cast<fiffDirNode>(std::calloc(1, sizeof(fiffDirNodeRec)));
    if (node == nullptr) throw std::bad_alloc();
    node->type = FIFFB_ROOT;
    // Borrowed from the file's directory, and therefore not released by fiff_dir_tree_free.
    node->dir_tree = file_->dir + start;
    node->parent = open_.empty() ? nullptr : open_.back().node;
    try {
      open_.push_back(Open{node, start, {}, {}});
    } catch (...) {
      std::free(node);
      throw;
    }
    // From here the stack owns the node, so a failed read can simply return and leave the freeing
    // to the destructor.
    const fiffDirEntryRec &e = file_->dir[start];
    if (e.kind == FIFF_BLOCK_START) {
      fiff_int_t type = 0;
      if (read_tag(e) < 0 || !TagView::host(&tag_, e.pos).read(0, &type)) return -1;
      // Replaces the FIFFB_ROOT default, also for the root itself when entry 0 starts a block.
      node->type = type;
    } else if (file_->id != nullptr) {
      // Only the root can get here, since build opens other nodes at block starts alone. It gets a
      // copy because each node frees its own id.
      node->id = static_cast<fiffId>(std::malloc(sizeof(fiffIdRec)));
      if (node->id == nullptr) throw std::bad_alloc();
      *node->id = *file_->id;
    }
    return 0;
  }

  int add_entry(const fiffDirEntryRec &e) {
    Open &o = open_.back();
    // A block id replaces any id found earlier, while a file id or parent block id only fills a
    // gap. A parent id followed by a block id thus leaves the block id, and so does the reverse
    // order.
    if (e.kind == FIFF_BLOCK_ID ||
        ((e.kind == FIFF_FILE_ID || e.kind == FIFF_PARENT_BID) && o.node->id == nullptr)) {
      if (read_id(e, &o.node->id) != 0) return -1;
    }
    o.dir.push_back(e);
    return 0;
  }

  // The node spans its start entry through entry last.
  void close_node(int last) {
    Open &o = open_.back();
    fiffDirNode node = o.node;
    // Counts everything in the span, nested blocks included: start 3 and last 9 give 7. In
    // contrast, nent counts only the entries gathered by add_entry, without block starts and ends.
    node->nent_tree = last - o.start + 1;
    node->dir = copy_to_heap(o.dir);
    node->nent = (int)o.dir.size();
    try {
      node->children = copy_to_heap(o.children);
    } catch (...) {
      // The node is still on the stack, and discard does not free dir, so it must be released
      // here.
      std::free(node->dir);
      node->dir = nullptr;
      throw;
    }
    node->nchild = (int)o.children.size();
    o.children.clear();
    open_.pop_back();
    // The first block opened is the last one closed, and it becomes the root.
    if (open_.empty()) {
      root_ = node;
      return;
    }
    try {
      open_.back().children.push_back(node);
    } catch (...) {
      // The node has left the stack and has no parent holding it yet, so nothing else would free
      // it or its children.
      fiff_dir_tree_free(node);
      throw;
    }
  }

  fiffFile file_;
  // The innermost open block is at the back.
  std::vector<Open> open_;
  fiffDirNode root_ = nullptr;
  // One buffer for all reads; its contents last only until the next read_tag.
  OwnedTag tag_;
};

// Depth first, each node before its children; the caller's array has room
// for every node of the tree.
void find_nodes(fiffDirNode node, int kind, fiffDirNode *found, int *count) {
  if (node->type == kind) found[(*count)++] = node;
  for (int k = 0; k < node->nchild; k++) find_nodes(node->children[k], kind, found, count);
}

// Depth first, a node before its children, so the outermost match on a path wins.
fiffDirNode find_id(fiffDirNode node, fiffId id) {
  if (fiff_id_match(node->id, id)) return node;
  for (int k = 0; k < node->nchild; k++)
    if (fiffDirNode hit = find_id(node->children[k], id)) return hit;
  return nullptr;
}

void print_tree(fiffDirNode node, int indent) {
  std::printf("%*s", indent, "");
  fiff_explain_block(node->type);
  std::printf(" { ");
  if (node->id != nullptr) {
    const fiffIdRec &id = *node->id;
    // The high 16 bits are the major number and the low 16 the minor: 0x00010002 prints as 1.2.
    std::printf("\t%d.%d ", (int)((unsigned)id.version >> 16), (int)(id.version & 0xffff));
    std::printf("0x%x%x ", (unsigned)id.machid[0], (unsigned)id.machid[1]);
    std::printf("%d %d ", id.time.secs, id.time.usecs);
  }
  std::printf("\n");
  for (int k = 0; k < node->nent;) {
    // Neighbouring entries of one kind share a line: kinds 5, 5, 5, 7 print as kind 5 with [3],
    // then kind 7 without a count. Equal kinds that are not adjacent are not merged.
    int run = 1;
    while (k + run < node->nent && node->dir[k + run].kind == node->dir[k].kind) run++;
    std::printf("%*s", indent + 2, "");
    fiff_explain(node->dir[k].kind);
    if (run > 1)
      std::printf(" [%d]\n", run);
    else
      std::printf("\n");
    k += run;
  }
  for (int k = 0; k < node->nchild; k++) print_tree(node->children[k], indent + 5);
  std::printf("%*s}\n", indent, "");
}

// A block's own tags first, then its nested blocks.
int copy_node(FILE *to, fiffFile from, fiffDirNode node, fiffTag tag) {
  if (fiff_start_block(to, node->type) < 0) return -1;
  // The copy gets a new block id, and the source node's id is recorded as its parent.
  if (node->id != nullptr) {
    if (from->id != nullptr && fiff_write_this_id(to, FIFF_PARENT_FID, from->id) < 0) return -1;
    fiffId block_id = fiff_write_id(to, FIFF_BLOCK_ID);
    if (block_id == nullptr) return -1;
    std::free(block_id);
    if (fiff_write_this_id(to, FIFF_PARENT_BID, node->id) < 0) return -1;
  }
  for (int k = 0; k < node->nent; k++) {
    const fiffDirEntryRec &e = node->dir[k];
    // The ids written above stand in for these; copying them as well would give the block two
    // sets.
    if (e.kind == FIFF_BLOCK_ID || e.kind == FIFF_PARENT_FID || e.kind == FIFF_PARENT_BID)
      continue;
    if (fiff_read_this_tag(from->fd, e.pos, tag) < 0) return -1;
    // The next value as read refers to positions in the source file, which mean nothing in the
    // target.
    tag->next = FIFFV_NEXT_SEQ;
    // An old-layout channel record was expanded on reading: write what memory
    // holds, a whole record, not the old size.
    tag->size = (fiff_int_t)TagView::host(tag, e.pos).size();
    if (fiff_write_tag(to, tag) < 0) return -1;
  }
  for (int k = 0; k < node->nchild; k++)
    if (copy_node(to, from, node->children[k], tag) != 0) return -1;
  return fiff_end_block(to, node->type) < 0 ? -1 : 0;
}

}  // namespace

// Any earlier tree is freed first, so node pointers taken from it become invalid, and after a
// failure dirtree is null.
int fiff_dir_tree_create(fiffFile file) {
  if (file == nullptr) {
    err_set_error("fiff_dir_tree_create: no file");
    return -1;
  }
  fiff_dir_tree_free(file->dirtree);
  file->dirtree = nullptr;
  if (file->fd == nullptr) {
    err_set_error("fiff_dir_tree_create: the file is not open");
    return -1;
  }
  if (file->dir == nullptr || file->nent < 1) {
    err_set_error("fiff_dir_tree_create: the file has no directory");
    return -1;
  }
  try {
    // The builder lives inside the try block, so its destructor has released the partial tree
    // before the handler runs.
    TreeBuilder builder(file);
    file->dirtree = builder.build();
  } catch (const std::bad_alloc &) {
    err_set_error("fiff_dir_tree_create: memory allocation failed.");
    file->dirtree = nullptr;
  }
  return file->dirtree != nullptr ? 0 : -1;
}

// Children go before the array that lists them. The parent and dir_tree pointers are not owned and
// are left alone.
void fiff_dir_tree_free(fiffDirNode node) {
  if (node == nullptr) return;
  for (int k = 0; k < node->nchild; k++) fiff_dir_tree_free(node->children[k]);
  std::free(node->children);
  std::free(node->dir);
  std::free(node->id);
  std::free(node);
}

// Counts the node itself, so a leaf gives 1 and null gives 0.
int fiff_dir_tree_count(fiffDirNode tree) {
  if (tree == nullptr) return 0;
  int n = 1;
  for (int k = 0; k < tree->nchild; k++) n += fiff_dir_tree_count(tree->children[k]);
  return n;
}

// Returns a null-terminated array that the caller frees, without freeing the nodes in it. No
// match, or a null tree, gives an array holding just the terminator; a null result means that
// allocation failed.
fiffDirNode *fiff_dir_tree_find(fiffDirNode tree, int kind) {
  const size_t room = (size_t)fiff_dir_tree_count(tree) + 1;
  auto *found = static_cast<fiffDirNode *>(std::malloc(room * sizeof(fiffDirNode)));
  if (found == nullptr) {
    err_set_error("fiff_dir_tree_find: memory allocation failed.");
    return nullptr;
  }
  int count = 0;
  if (tree != nullptr) find_nodes(tree, kind, found, &count);
  found[count] = nullptr;
  // If shrinking fails, the larger block is still valid and is returned as it is.
  if (void *shrunk = std::realloc(found, (size_t)(count + 1) * sizeof(fiffDirNode)))
    found = static_cast<fiffDirNode *>(shrunk);
  return found;
}

fiffDirNode fiff_dir_tree_find_id(fiffDirNode tree, fiffId id) {
  fiffDirNode hit = tree != nullptr ? find_id(tree, id) : nullptr;
  if (hit == nullptr) err_set_error("Desired node not found");
  return hit;
}

// Looks only at the node's own entries, not at nested blocks, and reads the first of the given
// kind. The caller owns the tag and its data. A null node ends in the not-found message.
fiffTag fiff_dir_tree_get_tag(fiffFile file, fiffDirNode node, int kind) {
  for (int k = 0; node != nullptr && k < node->nent; k++) {
    if (node->dir[k].kind != kind) continue;
    fiffTag tag = static_cast<fiffTag>(std::calloc(1, sizeof(fiffTagRec)));
    if (tag == nullptr) {
      err_set_error("fiff_dir_tree_get_tag: memory allocation failed.");
      return nullptr;
    }
    if (fiff_read_this_tag_ext(file, node->dir[k].pos, tag) < 0) {
      std::free(tag->data);
      std::free(tag);
      return nullptr;
    }
    return tag;
  }
  err_printf_set_error("Desired tag (%s [%d]) not found", fiff_get_tag_explanation(kind), kind);
  return nullptr;
}

void fiff_dir_tree_print(fiffDirNode tree) {
  if (tree != nullptr) print_tree(tree, 0);
}

int fiff_copy_subtree(FILE *to, fiffFile from, fiffDirNode node) {
  if (to == nullptr || from == nullptr || node == nullptr) {
    err_set_error("fiff_copy_subtree: nothing to copy");
    return -1;
  }
  // Taken before anything is written, so that a copy failing halfway can be cut off at this
  // position.
  const long start = std::ftell(to);
  if (start < 0) {
    err_set_sys_error("ftell");
    return -1;
  }
  // A single tag serves as the read buffer for the whole recursion and is released on return.
  OwnedTag tag;
  if (copy_node(to, from, node, &tag) == 0) return 0;
  // Everything written since the start goes; the failed step's message stays.
  fiff::cut_back(to, start);
  return -1;
}
