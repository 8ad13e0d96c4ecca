/*
 * The block tree of an open file: one node per block plus a root, each with
 * the directory entries lying directly in it. Built by fiff_open; owned by the
 * fiffFileRec. The functions keep no state of their own: different trees may
 * be searched from different threads at once.
 */
#ifndef FIFF_DIR_TREE_H
#define FIFF_DIR_TREE_H

#include <stdio.h>

#include "fiff_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Deepest block nesting a file may have. */
#define FIFF_MAX_BLOCK_DEPTH 1000

/* Builds file->dirtree from file->dir (releasing a tree that was there).
 * 0, or -1 with file->dirtree null. */
int fiff_dir_tree_create(fiffFile file);
/* Releases the node, its children, dir and id. Null is allowed. */
void fiff_dir_tree_free(fiffDirNode node);
/* Number of nodes; 0 for null. */
int fiff_dir_tree_count(fiffDirNode tree);
/* Null-terminated array (caller frees it with free, not the nodes) of the
 * nodes of the kind, depth first, each node before its children. */
fiffDirNode *fiff_dir_tree_find(fiffDirNode tree, int kind);
/* First node, depth first, with a matching identifier; null with
 * "Desired node not found". */
fiffDirNode fiff_dir_tree_find_id(fiffDirNode tree, fiffId id);
/* New tag record (caller frees data and record) with the first tag of the
 * kind among the node's own entries; null with a message. */
fiffTag fiff_dir_tree_get_tag(fiffFile file, fiffDirNode node, int kind);
/* The tree as text on standard output. */
void fiff_dir_tree_print(fiffDirNode tree);
/* Writes the block of node with all its tags and nested blocks at the current
 * position of to. 0, or -1 with to cut back to where it was. */
int fiff_copy_subtree(FILE *to, fiffFile from, fiffDirNode node);

#ifdef __cplusplus
}
#endif
#endif
