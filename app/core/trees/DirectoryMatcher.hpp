#pragma once
// The folder-tree unit in one include: tree nodes, walkers, the checksum tree
// builder and the association tree.

#include "trees/ChecksumFileSystemTreeNode.hpp"
#include "trees/ChecksumTreeBuilder.hpp"
#include "trees/FileSystemAssociationTree.hpp"
#include "trees/FileSystemAssociationTreeNode.hpp"
#include "trees/FileSystemTreeNode.hpp"
#include "trees/MatchingDirectoryTreeNode.hpp"
#include "trees/TreeWalkers.hpp"
#include "trees/UnicodeNames.hpp"
