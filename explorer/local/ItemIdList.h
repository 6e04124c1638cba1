#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// Item-ID lists name a folder of the local tree as the path from its root
// item: a sequence of item ids, each a 16-bit size in host byte order (the
// size field included) followed by the id's bytes, ended by a 16-bit zero.
//
// Below the root item ("Computer") the first id holds the absolute path of
// one of the root's places (the home folder, the desktop, "/", a mounted
// volume); every further id holds the raw bytes of one folder name below
// it. An empty list (just the terminator) names the root item itself.
//
// Lists are plain byte blocks from malloc; the helpers below own nothing
// unless they say so.
using ItemIdList = unsigned char;

// A zero-filled block of size bytes, or nullptr (size 0 or no memory).
ItemIdList *AllocItemIdList(std::size_t size);
// Sum of the item sizes + 2 for the terminator; 0 for nullptr.
std::size_t GetItemIdListSize(const ItemIdList *list);
// The id that follows id (its address plus its size); nullptr for nullptr.
// At the terminator the terminator itself is answered.
const ItemIdList *NextItemId(const ItemIdList *id);
// True when the first ids of both lists have the same size and bytes.
bool IsSameItemId(const ItemIdList *a, const ItemIdList *b);
// A new list: first's ids, then second's ids, then the terminator. Either
// may be nullptr (no ids). nullptr when allocation fails. The caller frees it.
ItemIdList *ConcatItemIdLists(const ItemIdList *first, const ItemIdList *second);
// Frees a list made by the functions above; false for nullptr.
bool FreeItemIdList(ItemIdList *list);

// Size field of the id at id (0 at the terminator).
std::uint16_t ItemIdSize(const ItemIdList *id);
// The bytes of the first id of list, without its size field; empty at the
// terminator.
QByteArray ItemIdBytes(const ItemIdList *id);
// A new list holding one id with the given bytes; nullptr when the bytes do
// not fit a 16-bit size or allocation fails.
ItemIdList *CreateItemId(const QByteArray &bytes);

// A new list copied from bytes that came from outside (the settings store),
// or nullptr when the bytes are not a well-formed list: shorter than the
// terminator, an id whose size is below 3 (no room for a name) or runs past
// the end, no terminator, or ids that cannot be one of our paths (the first
// id not an absolute path, a later one empty, ".", ".." or holding "/" or a
// NUL byte). Bytes after the terminator are ignored.
ItemIdList *ItemIdListFromUntrustedBytes(const QByteArray &bytes);
// The list's bytes including the terminator.
QByteArray ItemIdListBytes(const ItemIdList *list);

// The file-system path that list names: the first id's path, then each
// further name after a "/". Empty for the root item (no ids) and nullptr.
QByteArray PathFromItemIdList(const ItemIdList *list);
