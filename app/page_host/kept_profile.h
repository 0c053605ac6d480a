#pragma once
// Web profiles that stay until the program ends. The web engine clears a profile's HTTP cache
// in the background (after a switch to NoCache or a cache clear), and when the profile is
// removed before that clear has ended it reads the removed profile's freed settings (heap
// corruption). Nothing tells when the clear is over, so such a profile is never removed:
// its window releases only its pages. The web engine still removes it when the program ends,
// with the same fault if the clear runs then: keeping helps only a clear that ends at once
// (the empty cache of a new profile); a profile with a cache worth clearing starts none.

#include <QString>

class QWebEngineProfile;

namespace ovra::page_host {

// A new disk profile named `storage_name`, without a parent and kept until the program ends.
QWebEngineProfile* new_kept_profile(const QString& storage_name);

}  // namespace ovra::page_host
