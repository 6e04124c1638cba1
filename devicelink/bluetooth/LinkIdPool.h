// Link identifiers: the handles of links that have no system handle of their
// own to show (Bluetooth links).
//
// Serial links are known by the descriptor of their port. So that a link
// identifier can never equal the handle of another open link, each identifier
// is a descriptor number that the pool holds open (on /dev/null) while the
// identifier is taken: the system hands out every number once at a time.
#pragma once

namespace kv {

// The smallest free number >= 3; -1 when the process has no descriptor left.
int AllocateLinkId();
// Returns an identifier; unknown numbers are ignored.
void ReleaseLinkId(int id);

}  // namespace kv
