// Name lists as the C entry points hand them out: every name followed by a
// NUL byte, then one more NUL that ends the list.
#ifndef KV_NAMELIST_H
#define KV_NAMELIST_H

#include "kvsdk.h"

#include <string>
#include <vector>

// Copies names into buffer as a name list. A name is copied only while it,
// its NUL and the final NUL fit into size bytes; the first name that does not
// fit ends the list, and so does nothing after it. Empty names are left out
// (an empty name would read as the end of the list). Returns the bytes
// written including the final NUL (1 for an empty list), or -1 without
// writing anything when buffer is null or size < 1.
int WriteNameList(const std::vector<std::string>& names, char* buffer, int size);

#endif
